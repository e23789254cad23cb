// Encoding a bitmap as a JPEG file over libjpeg.
#pragma once

#include "picture/Bitmap.h"

#include <cstdint>
#include <vector>

namespace platform {

// The bytes of a JFIF file (YCbCr 4:2:0, standard Huffman tables) holding
// `bitmap` at `quality` (0 to 100), progressive when asked.
std::vector<std::uint8_t> EncodeBitmapAsJpeg(const TBitmap& bitmap, int quality, bool progressive);

// The library's own error (EJPEG) when a picture of this size cannot be
// encoded: either side above its largest dimension, 65500.
void RequireJpegEncodableSize(std::int64_t width, std::int64_t height);

} // namespace platform
