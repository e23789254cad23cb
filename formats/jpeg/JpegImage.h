// TJPEGImage: a JPEG picture over libjpeg (API 62).
//
// Loading reads the file into memory and parses the headers only; the pixels
// are decoded when the picture is drawn or assigned to a bitmap, row by row
// straight into the target. The EXIF orientation tag is honoured: Width()
// and Height() and every decoded picture are as the photo is meant to be
// seen. Fatal library errors raise EJPEG "JPEG-Fehler #<code>"; the
// library's warnings are ignored.
#pragma once

#include "colour/ColourProfile.h"
#include "picture/Bitmap.h"
#include "picture/Graphics.h"
#include "platform/Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class TJPEGPerformance { jpBestQuality, jpBestSpeed };
enum class TJPEGPixelFormat { jf24Bit, jf8Bit };
enum class TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;
    TJPEGImage(TJPEGImage&&) noexcept;
    TJPEGImage& operator=(TJPEGImage&&) noexcept;

    // Settings, with the class defaults.
    int CompressionQuality = 90;
    bool Grayscale = false;
    TJPEGPerformance Performance = TJPEGPerformance::jpBestQuality;
    TJPEGPixelFormat PixelFormat = TJPEGPixelFormat::jf24Bit;
    bool ProgressiveDisplay = false;
    bool ProgressiveEncoding = false; // set by every load: whether the file has several scans
    TJPEGScale Scale = TJPEGScale::jsFullSize;
    bool Smoothing = true;

    // The picture's size as it is meant to be seen (EXIF orientation applied).
    int Width() const override;
    int Height() const override;
    bool Empty() const override;

    // The size stored in the frame header, and the EXIF orientation (1 to 8;
    // 1 when the file has none or an unusable one).
    int StoredWidth() const { return storedWidth_; }
    int StoredHeight() const { return storedHeight_; }
    int Orientation() const { return orientation_; }
    int Components() const { return components_; }

    // The embedded colour profile's conversion into sRGB (APP2 segments):
    // drawing and decoding give sRGB pixels. Nothing to do without a profile,
    // for an sRGB one, and for an unusable one (then Unusable()).
    const SrgbConversion& ColourToSrgb() const { return colour_; }
    // Whether a decoding so far found the file ending before its picture
    // (the library fills the rest with grey); NoteCutShort records one done
    // elsewhere from this picture's bytes.
    bool CutShort() const { return cutShort_; }
    void NoteCutShort() const { cutShort_ = true; }

    // Keeps the file's bytes and reads its headers. A file of zero length
    // loads without error and fails when decoded (code 42).
    void LoadFromStream(TStream& stream) override;
    void LoadFromBytes(std::vector<std::uint8_t> bytes);

    // Decodes the picture and copies it, scaled by nearest neighbour, into
    // `rect` of `target` (a 24-bit bitmap). Every target pixel is a copy of
    // one source pixel.
    void StretchDraw(TBitmap& target, const TRect& rect) const;

    // Decodes the picture at full size into `target`: 24 bits per pixel, or
    // 8 bits with a grey colour table of at most 236 levels for a grey file.
    void AssignTo(TBitmap& target) const;

    // Holds `bitmap` as the picture; the compressed data and any decoded
    // picture are dropped, the settings stay.
    void Assign(TBitmap bitmap);

    // Encodes the held bitmap now, at CompressionQuality.
    void Compress();

    // Encodes first when needed, then writes the encoded bytes.
    void SaveToStream(TStream& stream) override;
    // Takes the file's bytes as they are read, without a second copy.
    void LoadFromFile(const std::string& path) override;
    // Encodes completely first, then creates the file.
    void SaveToFile(const std::string& path) override;
    // With ExistingFile::Keep an existing file of that name is never replaced.
    void SaveToFile(const std::string& path, ExistingFile existing);

    // The encoded bytes (after load or Compress).
    const std::vector<std::uint8_t>& Data() const { return data_; }

    // Decoding detail for tests and benchmarks: whether rows that the
    // scaling never uses may be skipped instead of decoded (libjpeg's
    // jpeg_skip_scanlines, where it keeps its place safely). On a file the
    // library decodes without a warning the pixels are the same either way.
    // On a damaged one the library's stand-in for missing or corrupt data
    // can differ, so a used row may come out differently; whether the file
    // is refused does not depend on it, as the file is read to its end
    // either way.
    bool SkipUnusedRows = true;

private:
    std::vector<std::uint8_t> data_;
    std::unique_ptr<TBitmap> bitmap_; // the held picture after Assign
    bool dataIsCurrent_ = false;      // data_ encodes bitmap_ (or was loaded)
    int storedWidth_ = 0;
    int storedHeight_ = 0;
    int components_ = 0;
    int orientation_ = 1;
    SrgbConversion colour_;
    mutable bool cutShort_ = false; // what decoding found, not the picture's state
};

} // namespace platform
