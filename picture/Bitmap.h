// TBitmap: a device-independent picture in memory, and TCanvas, the drawing
// operations on it. Rows are padded to four bytes and stored bottom-up unless
// the picture is top-down; 24-bit pixels are blue, green, red. BMP files are
// read and written by BmpFile.cpp.
#pragma once

#include "Palette.h"
#include "platform/Memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class TStream;

enum class TPixelFormat { pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

int BitsPerPixel(TPixelFormat format);

// Pixel rows someone else holds, described as a device-independent bitmap:
// the source or target of a block transfer, or the storage of another
// picture class. Sources are only read.
struct TDib {
    std::uint8_t* bits = nullptr; // the first row in memory
    int width = 0;
    int height = 0; // rows; the order is topDown
    bool topDown = false;
    std::size_t stride = 0;
    int bitsPerPixel = 24;                                  // 1, 4, 8, 16, 24 or 32
    const TRGBQuad* colours = nullptr;                      // for 1, 4 and 8 bits
    std::size_t colourCount = 0;                            // indices at or past it read as black
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0; // 16 and 32 bits; 0: 5-5-5 / 8-8-8

    // Row `row` counted from the top of the picture.
    std::uint8_t* Row(int row) const {
        int stored = topDown ? row : height - 1 - row;
        return bits + static_cast<std::ptrdiff_t>(stored) * static_cast<std::ptrdiff_t>(stride);
    }
};

// Pixels [x0, x0 + count) of `row` as blue, green, red triplets, whatever the
// layout; the fourth byte of 32-bit pixels is dropped.
void ReadPixelsBGR(const TDib& dib, int row, int x0, int count, std::uint8_t* out);

class TBitmap;

// Drawing on a bitmap. Block transfers copy pixels in the colour-on-colour
// stretch mode: scaling drops or repeats source pixels, never mixes them.
// Colours are mapped into the bitmap's format; a bitmap with a colour table
// receives the nearest entry. Parts of the target rectangle outside the
// bitmap are clipped.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}

    // Copies `srcRect` of `src`, scaled, into `dest`.
    void StretchDraw(const TRect& dest, const TDib& src, const TRect& srcRect);
    // The whole of `src`.
    void StretchDraw(const TRect& dest, const TDib& src);
    // `srcRect` of another bitmap.
    void CopyRect(const TRect& dest, const TBitmap& src, const TRect& srcRect);

    // A masked block transfer: like StretchDraw, but where `mask` (a 1-bit
    // picture of the destination rectangle's size) holds 1 the bitmap keeps
    // its pixel.
    void MaskedStretchDraw(const TRect& dest, const TDib& src, const TRect& srcRect,
                           const TBitmap& mask);
    // Copies every pixel of `src` except those of exactly the colour `key`,
    // through the mask KeyColourMask makes.
    void StretchDrawKeyed(const TRect& dest, const TDib& src, TColor key);

    // Fills the rectangle with a colour (nearest entry for tables).
    void FillRect(const TRect& rect, TColor colour);

    TColor Pixel(int x, int y) const;

    // The bitmap drawn on, for drawing that reads what is already there.
    TBitmap& Bitmap() const { return bitmap_; }

private:
    TBitmap& bitmap_;
};

// A 1-bit picture of width x height: 1 where the pixel of `src` scaled from
// `srcRect` to that size has exactly the colour `key`, 0 elsewhere.
TBitmap KeyColourMask(const TDib& src, const TRect& srcRect, int width, int height, TColor key);

// What a BMP file said that its picture keeps and writes back.
struct TBmpFileFields {
    std::int32_t XPelsPerMeter = 0;
    std::int32_t YPelsPerMeter = 0;
    std::uint32_t ClrImportant = 0;
    bool Os2 = false;       // read from the 12-byte header: written back in that form
    bool BitFields = false; // 16 or 32 bits with masks (compression 3)
};

class TBitmap {
public:
    // An empty picture in the screen's format: 24 bits per pixel.
    TBitmap() = default;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }

    // Resizing keeps no pixels: the picture is white afterwards (the
    // table's entry nearest to white for indexed formats). EOutOfResources
    // when it does not fit in memory, before anything is allocated.
    void SetWidth(int width) { SetSize(width, height_); }
    void SetHeight(int height) { SetSize(width_, height); }
    void SetSize(int width, int height);
    // Takes `bits` as the pixels of a width x height picture in the current
    // pixel format and row order, laid out as SetSize lays them out (rows
    // padded to four bytes, the padding zero): a decoded picture handed over
    // without a copy. EInvalidGraphic when the size does not match.
    void AdoptPixels(int width, int height, PixelBuffer bits);

    TPixelFormat PixelFormat() const { return format_; }
    // Changing the format drops the pixels, as resizing does, and gives the
    // format's default colour table (DefaultColourTable) and masks.
    void SetPixelFormat(TPixelFormat format);
    int BitsPerPixel() const { return platform::BitsPerPixel(format_); }

    bool TopDown() const { return topDown_; }
    void SetTopDown(bool topDown) { topDown_ = topDown; }

    std::size_t RowStride() const { return stride_; }
    // Row `row` counted from the top of the picture. Writable access drops
    // a compressed file's bytes kept for writing back.
    std::uint8_t* ScanLine(int row) {
        compressedFile_.reset();
        return bits_.data() + RowOffset(row);
    }
    const std::uint8_t* ScanLine(int row) const { return bits_.data() + RowOffset(row); }
    // The step in bytes from one row to the next one down.
    std::ptrdiff_t RowStep() const {
        return topDown_ ? static_cast<std::ptrdiff_t>(stride_)
                        : -static_cast<std::ptrdiff_t>(stride_);
    }

    // Colour table: that of 1-, 4- and 8-bit pictures; a 16-, 24- or 32-bit
    // picture read from a BMP with a table keeps it as its palette.
    std::vector<TRGBQuad>& ColorTable() { return colorTable_; }
    const std::vector<TRGBQuad>& ColorTable() const { return colorTable_; }

    // Bit-field masks of 16- and 32-bit pictures (0 = the format's default:
    // 5-6-5 for pf16bit, 5-5-5 for pf15bit, 8-8-8 for pf32bit).
    std::uint32_t RedMask = 0, GreenMask = 0, BlueMask = 0;

    bool Transparent = false;
    // The colour set, or else the colour of the bottom-left pixel (0 for an
    // empty picture).
    TColor TransparentColor() const;
    void SetTransparentColor(TColor colour) {
        transparentColor_ = colour;
        transparentColorSet_ = true;
    }

    TBmpFileFields FileFields;

    // Row `row` as blue, green, red triplets, whatever the pixel format.
    void ReadRowBGR(int row, std::uint8_t* out) const;

    // All rows in a requested device-independent layout: `bitsPerPixel` of
    // 24 or 32 (blue, green, red, 0) from any picture, or the picture's own
    // 1, 4 or 8 with the indices unchanged. Rows are `stride` bytes apart,
    // bottom row first unless `topDown`. `colours`, when given, receives the
    // colour table of an indexed layout, filled up to 2^bitsPerPixel entries
    // with black. EInvalidGraphic for other layouts.
    void GetDIBits(std::uint8_t* dest, std::size_t stride, int bitsPerPixel, bool topDown,
                   std::vector<TRGBQuad>* colours = nullptr) const;

    // The picture described as a device-independent bitmap.
    TDib Dib() const;

    TCanvas Canvas() { return TCanvas(*this); }

    // Whole buffer, bottom row first unless top-down.
    const PixelBuffer& Bits() const { return bits_; }

    // The bytes of the compressed BMP file the picture was read from; saving
    // as BMP writes them back unchanged. Null otherwise, and after any change.
    const std::shared_ptr<const std::vector<std::uint8_t>>& CompressedFile() const {
        return compressedFile_;
    }
    void SetCompressedFile(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
        compressedFile_ = std::move(bytes);
    }

    // BMP reading and writing (BmpFile.cpp). A stream or file of length zero
    // gives an empty picture; an empty picture writes nothing.
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const std::string& path);
    // Through a temporary file: a failure leaves any existing file as it was.
    void SaveToFile(const std::string& path) const;

private:
    friend class TCanvas;
    std::size_t RowOffset(int row) const {
        int stored = topDown_ ? row : height_ - 1 - row;
        return static_cast<std::size_t>(stored) * stride_;
    }
    void Allocate();

    int width_ = 0;
    int height_ = 0;
    TPixelFormat format_ = TPixelFormat::pf24bit;
    bool topDown_ = false;
    std::size_t stride_ = 0;
    PixelBuffer bits_;
    std::vector<TRGBQuad> colorTable_;
    TColor transparentColor_ = 0;
    bool transparentColorSet_ = false;
    std::shared_ptr<const std::vector<std::uint8_t>> compressedFile_;
};

} // namespace platform
