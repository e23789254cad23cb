// TBitmap: a device-independent picture in memory. Rows are padded to four
// bytes and stored bottom-up unless the picture is top-down; 24-bit pixels
// are blue, green, red.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

enum class TPixelFormat { pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

struct TRGBQuad {
    std::uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// A colour as 0x00BBGGRR.
using TColor = std::uint32_t;

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

int BitsPerPixel(TPixelFormat format);

class TBitmap {
public:
    // An empty picture in the screen's format: 24 bits per pixel.
    TBitmap() = default;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }

    // Resizing keeps no pixels: the picture is white (index 0 for palette
    // formats) afterwards. EOutOfResources when it does not fit in memory.
    void SetWidth(int width) { SetSize(width, height_); }
    void SetHeight(int height) { SetSize(width_, height); }
    void SetSize(int width, int height);

    TPixelFormat PixelFormat() const { return format_; }
    // Changing the format drops the pixels, as resizing does.
    void SetPixelFormat(TPixelFormat format);
    int BitsPerPixel() const { return platform::BitsPerPixel(format_); }

    bool TopDown() const { return topDown_; }
    void SetTopDown(bool topDown) { topDown_ = topDown; }

    std::size_t RowStride() const { return stride_; }
    // Row `row` counted from the top of the picture.
    std::uint8_t* ScanLine(int row) { return bits_.data() + RowOffset(row); }
    const std::uint8_t* ScanLine(int row) const { return bits_.data() + RowOffset(row); }
    // The step in bytes from one row to the next one down.
    std::ptrdiff_t RowStep() const {
        return topDown_ ? static_cast<std::ptrdiff_t>(stride_) : -static_cast<std::ptrdiff_t>(stride_);
    }

    // Colour table of 1-, 4- and 8-bit pictures.
    std::vector<TRGBQuad>& ColorTable() { return colorTable_; }
    const std::vector<TRGBQuad>& ColorTable() const { return colorTable_; }

    // Bit-field masks of 16- and 32-bit pictures (0 = the format's default).
    std::uint32_t RedMask = 0, GreenMask = 0, BlueMask = 0;

    bool Transparent = false;
    TColor TransparentColor = 0;

    // Row `row` as blue, green, red triplets, whatever the pixel format.
    void ReadRowBGR(int row, std::uint8_t* out) const;

    // Whole buffer, bottom row first unless top-down.
    const std::vector<std::uint8_t>& Bits() const { return bits_; }

private:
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
    std::vector<std::uint8_t> bits_;
    std::vector<TRGBQuad> colorTable_;
};

} // namespace platform
