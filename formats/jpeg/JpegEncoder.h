// Encoding a bitmap as a JPEG file over libjpeg.
#pragma once

#include "picture/Bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class TStream;

// The bytes of a JFIF file (YCbCr 4:2:0, standard Huffman tables) holding
// `bitmap` at `quality` (0 to 100), progressive when asked.
std::vector<std::uint8_t> EncodeBitmapAsJpeg(const TBitmap& bitmap, int quality, bool progressive);

// Encodes a picture given band by band from the top, with the settings of
// EncodeBitmapAsJpeg and the same bytes, written to `out` as they come:
// neither the whole picture nor the whole file is held in memory. The
// library's errors are EJPEG, the stream's its own.
class TJpegRowEncoder {
public:
    TJpegRowEncoder(TStream& out, int width, int height, int quality, bool progressive);
    ~TJpegRowEncoder();
    TJpegRowEncoder(const TJpegRowEncoder&) = delete;
    TJpegRowEncoder& operator=(const TJpegRowEncoder&) = delete;

    // The next band.Height() rows, of the picture's width, any pixel format.
    void WriteBand(const TBitmap& band);
    // After the last row: the file's end written.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The library's own error (EJPEG) when a picture of this size cannot be
// encoded: either side above its largest dimension, 65500.
void RequireJpegEncodableSize(std::int64_t width, std::int64_t height);

} // namespace platform
