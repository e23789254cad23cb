// TWebPImage: a WebP picture (lossy, lossless, with or without alpha, still
// or animated) over libwebp, beside TJPEGImage, for reading only.
//
// Loading keeps the file's bytes and reads its chunks and the bitstream's
// header; nothing is decoded before the picture is drawn or assigned, and a
// picture whose decoding does not fit in memory raises EOutOfResources
// before then. Alpha is laid over white, an ICCP chunk's profile turns the
// pixels into sRGB, and the orientation in an EXIF chunk is applied (the
// bitstream has none of its own). Of an animation only the first frame is
// taken, as the player shows it before it starts. Every failure raises
// EInvalidGraphic with a German message that names the cause.
#pragma once

#include "colour/ColourProfile.h"
#include "picture/Bitmap.h"
#include "picture/Graphics.h"
#include "picture/Placement.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Whether a file name ends in .webp (any letter case).
bool IsWebpFileName(const std::string& name);

// The largest side a VP8 or VP8L bitstream can hold; an extended file's
// canvas could claim more, which no frame of it could fill.
inline constexpr int kMaxWebpSide = 16383;

// What the file's first chunks say, before anything is decoded.
struct WebpHeader {
    int width = 0, height = 0; // as stored (the canvas of an animation)
    bool alpha = false;
    bool animated = false;
};

// The header of a WebP file from its first bytes (a few dozen are enough);
// nothing when they are no WebP header.
std::optional<WebpHeader> ReadWebpHeader(const std::uint8_t* data, std::size_t size);

// What decoding the picture holds at its peak: libwebp's decoded picture (an
// animation's two canvases and its frame) and a row of our own. Nothing on
// overflow.
std::optional<std::uint64_t> WebpDecodingBytes(const WebpHeader& header);

// The note for an animation of which only the first frame was taken.
std::string FirstFrameOnlyNote(const std::string& fileName, int frames);

class TWebPImage : public TGraphic {
public:
    TWebPImage();
    ~TWebPImage() override;
    TWebPImage(TWebPImage&&) noexcept;
    TWebPImage& operator=(TWebPImage&&) noexcept;

    // The size as seen, after the EXIF orientation.
    int Width() const override { return Transposes(orientation_) ? header_.height : header_.width; }
    int Height() const override { return Transposes(orientation_) ? header_.width : header_.height; }
    bool Empty() const override { return Width() == 0 || Height() == 0; }
    const WebpHeader& Header() const { return header_; }
    // The EXIF orientation (1 to 8) the stored picture is seen in.
    int Orientation() const { return orientation_; }
    // Frames of an animation (1 for a still picture); only the first is read.
    int Frames() const { return frames_; }
    // How the pixels are turned into sRGB: by the ICCP chunk's profile; none
    // for a picture without one.
    const SrgbConversion& ColourToSrgb() const { return colour_; }

    // Keeps the bytes and reads the chunks; raises for a file that is no
    // readable WebP file.
    void LoadFromStream(TStream& stream) override;
    void LoadFromFile(const std::string& path) override;
    void LoadFromBytes(std::vector<std::uint8_t> bytes);
    // Writing WebP is not offered: raises EInvalidGraphic.
    void SaveToStream(TStream& stream) override;

    // Decodes the picture and copies it, scaled by nearest neighbour and
    // turned upright, into `rect` of `target` (a 24-bit bitmap).
    void StretchDraw(TBitmap& target, const TRect& rect) const;

    // The EXIF chunk as an APP1 body ("Exif\0\0" and the TIFF data), for
    // reading its dates; empty when there is none.
    std::vector<std::uint8_t> ExifBlock() const;

    // Decodes the picture at full size, upright, into `target` (24 bits).
    void AssignTo(TBitmap& target) const;

    // Decodes the picture and hands every stored row (not yet turned by the
    // orientation), top to bottom, as blue, green, red in sRGB to `sink`,
    // after `onStart` with the stored size. With `atMost` set, a still
    // picture larger than that (stored sides) is decoded scaled down by
    // libwebp to the smallest size that still covers it in both sides,
    // keeping the proportions; an animation is decoded at its own size.
    // With `toSrgb` false the rows keep the picture's own colours, for a
    // caller that applies ColourToSrgb() itself.
    void DecodeRows(const std::function<void(int width, int height)>& onStart,
                    const std::function<void(int row, const std::uint8_t* bgr)>& sink,
                    std::optional<std::pair<int, int>> atMost = std::nullopt,
                    bool toSrgb = true) const;

private:
    void Decode(const std::function<void(int width, int height)>& onStart,
                const std::function<void(int row, const std::uint8_t* bgr)>& sink, bool toSrgb,
                std::optional<std::pair<int, int>> atMost) const;

    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> exif_;
    WebpHeader header_;
    int orientation_ = 1;
    int frames_ = 1;
    SrgbConversion colour_;
};

} // namespace platform
