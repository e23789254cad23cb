// THeifImage: a HEIF/HEIC picture (the photos of many phones), or an AVIF
// one (the same container around AV1), over libheif,
// beside TJPEGImage, for reading only.
//
// Loading keeps the file's bytes and reads its boxes; a coded picture of
// another size than its box states, or a grid whose tiles do not fit, is
// refused then. The primary image is decoded whole (a grid of tiles as one
// picture) when it is drawn or assigned; libheif is opened on first use.
// The container's own clean aperture, rotation and mirroring are applied
// here, in the order the file lists them (libheif decodes the picture as
// stored); the EXIF orientation in a HEIF file only describes that and is
// not applied again. Samples of 10 or 12 bits are rounded to 8 (by libheif
// itself where a 16-bit copy would pass the cap on one buffer), alpha is
// laid over white, and the colour description (an ICC profile, or nclx
// primaries and transfer) is turned into sRGB. Depth maps, auxiliary
// images, thumbnails and HDR gain maps are left alone. Every failure raises
// EInvalidGraphic with a German message that names the cause; a picture
// that does not fit in memory raises EOutOfResources, naming the limit,
// before it is decoded.
#pragma once

#include "colour/ColourProfile.h"
#include "picture/Bitmap.h"
#include "picture/Graphics.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Whether a file name ends in .heic, .heif, .hif or .avif (any letter case).
bool IsHeifFileName(const std::string& name);

// The larger side libheif is allowed to open, set as its own limit.
inline constexpr int kMaxHeifSide = 65535;

// What the boxes say of the primary image, before anything is decoded.
struct HeifHeader {
    int width = 0, height = 0; // as seen, after rotation and clean aperture
    int bitsPerSample = 8;
    bool alpha = false;
    // The picture as stored and decoded (`ispe`): before the clean aperture
    // and any turn, which this program applies itself;
    // 0 where unknown, counted as the size seen.
    int storedWidth = 0, storedHeight = 0;
};

// The header of a HEIF file, read from its boxes only (the image data is
// not read); nothing when it is no readable HEIF file.
std::optional<HeifHeader> ReadHeifHeader(const std::string& path);

// What decoding the primary image whole holds at its peak, at its stored
// size: libheif's decoded planes (at most three full-size planes of the stored sample size, and the
// alpha plane) and the interleaved picture it converts them into. Nothing
// on overflow.
std::optional<std::uint64_t> HeifDecodingBytes(const HeifHeader& header);

// The message for a file whose HEVC pictures cannot be decoded because
// libheif has no decoder for them (Debian ships it as a plugin package).
std::string MissingHevcDecoderMessage();
// The same for AVIF files and libheif's AV1 decoder.
std::string MissingAv1DecoderMessage();

class THeifImage : public TGraphic {
public:
    THeifImage();
    ~THeifImage() override;
    THeifImage(THeifImage&&) noexcept;
    THeifImage& operator=(THeifImage&&) noexcept;

    int Width() const override { return header_.width; }
    int Height() const override { return header_.height; }
    bool Empty() const override { return Width() == 0 || Height() == 0; }
    const HeifHeader& Header() const { return header_; }
    // How the pixels are turned into sRGB: by the embedded ICC profile, or
    // by one made from the nclx description; none for sRGB pictures.
    const SrgbConversion& ColourToSrgb() const { return colour_; }

    // Keeps the bytes and reads the boxes; raises for a file that is no
    // readable HEIF file or has no usable primary image.
    void LoadFromStream(TStream& stream) override;
    void LoadFromFile(const std::string& path) override;
    void LoadFromBytes(std::vector<std::uint8_t> bytes);
    // Writing HEIF is not offered: raises EInvalidGraphic.
    void SaveToStream(TStream& stream) override;

    // Decodes the picture and copies it, scaled by nearest neighbour, into
    // `rect` of `target` (a 24-bit bitmap), as TJPEGImage does.
    void StretchDraw(TBitmap& target, const TRect& rect) const;

    // The primary image's EXIF block as an APP1 body ("Exif\0\0" and the
    // TIFF data), for reading its dates; empty when there is none or it is
    // damaged.
    std::vector<std::uint8_t> ExifBlock() const;

    // Decodes the picture at full size into `target` (24 bits per pixel).
    void AssignTo(TBitmap& target) const;

    // Decodes the picture and hands every row, top to bottom, as blue,
    // green, red in sRGB to `sink`, after `onStart` with the size. With
    // `toSrgb` false the rows keep the picture's own colours, for a caller
    // that applies ColourToSrgb() itself.
    void DecodeRows(const std::function<void(int width, int height)>& onStart,
                    const std::function<void(int row, const std::uint8_t* bgr)>& sink,
                    bool toSrgb = true) const;

    // A lower cap on one buffer than Varnelo's own, for this picture only:
    // a small picture then meets what a giant meets at the real cap.
    void LowerBufferCap(std::uint64_t bytes) { bufferCap_ = std::min(bufferCap_, bytes); }

private:
    void Decode(const std::function<void(int width, int height)>& onStart,
                const std::function<void(int row, const std::uint8_t* bgr)>& sink,
                bool toSrgb) const;

    struct Parsed;
    std::vector<std::uint8_t> data_;
    std::unique_ptr<Parsed> parsed_;
    HeifHeader header_;
    SrgbConversion colour_;
    const char* kind_ = "HEIF"; // "AVIF" for an AVIF file, in the messages
    std::uint64_t bufferCap_ = kMaxSingleBuffer;
};

} // namespace platform
