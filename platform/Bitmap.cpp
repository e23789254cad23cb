/*
 * Works out bits per pixel, sizes a TBitmap's pixel buffer and reads any row back as blue, green,
 * red triplets. SetSize and SetPixelFormat both end in Allocate, which recomputes the padded row
 * stride and the total byte count and refills the whole buffer, so every size or format change
 * discards the old pixels. ReadRowBGR finds rows through ScanLine, so it follows the top-down
 * flag. Palette formats look each index up in the colour table, bit-field formats expand each
 * mask's field through Field, and 24-bit rows are copied as they are.
 */
#include "Bitmap.h"

#include "Errors.h"
#include "Memory.h"

#include <bit>
#include <cstring>

namespace platform {

int BitsPerPixel(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit:
    // 15-bit pixels also take two bytes each, so they share the 16-bit stride.
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pf32bit: return 32;
    }
    // Reached only for a value outside the enumerators; it matches the default 24-bit format.
    return 24;
}

void TBitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0) throw EInvalidGraphic();
    width_ = width;
    height_ = height;
    Allocate();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == format_) return;
    format_ = format;
    Allocate();
}

void TBitmap::Allocate() {
    // The stride and the total are optionals. They are dereferenced below only after
    // RequireBuffersFit has been given the total, which is empty when either computation failed.
    auto stride = RowBytes(static_cast<std::uint64_t>(width_), BitsPerPixel());
    auto total = stride ? CheckedMul(*stride, static_cast<std::uint64_t>(height_)) : std::nullopt;
    RequireBuffersFit({total});
    stride_ = static_cast<std::size_t>(*stride);
    ReservePictureStorage(bits_, static_cast<std::size_t>(*total)); // the old pixels go first
    // White for direct colours; index 0 for palette formats.
    bits_.assign(static_cast<std::size_t>(*total), format_ >= TPixelFormat::pf15bit ? 0xFF : 0x00);
}

namespace {

// Expands a mask's field of a 16- or 32-bit pixel to 8 bits.
std::uint8_t Field(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    std::uint32_t v = (pixel & mask) >> shift;
    // Wide fields keep their top 8 bits: a 10-bit field drops its low 2 bits.
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    std::uint32_t max = (1u << bits) - 1; // scaled so that full scale stays full
    // Rounded rescale; for a 5-bit field, v=31 gives (7905+15)/31=255 and v=16 gives
    // (4080+15)/31=132.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

} // namespace

void TBitmap::ReadRowBGR(int row, std::uint8_t* out) const {
    const std::uint8_t* src = ScanLine(row);
    auto fromTable = [&](unsigned index, std::uint8_t* px) {
        // An index past the end of the colour table reads as black.
        TRGBQuad q = index < colorTable_.size() ? colorTable_[index] : TRGBQuad{};
        px[0] = q.rgbBlue;
        px[1] = q.rgbGreen;
        px[2] = q.rgbRed;
    };
    switch (format_) {
    case TPixelFormat::pf1bit:
        // The most significant bit is the leftmost pixel: x=10 reads byte 1, bit 5.
        for (int x = 0; x < width_; ++x) fromTable((src[x >> 3] >> (7 - (x & 7))) & 1, out + 3 * x);
        break;
    case TPixelFormat::pf4bit:
        // Even x takes the high nibble and odd x the low one.
        for (int x = 0; x < width_; ++x)
            fromTable((x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4, out + 3 * x);
        break;
    case TPixelFormat::pf8bit:
        for (int x = 0; x < width_; ++x) fromTable(src[x], out + 3 * x);
        break;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: {
        bool is565 = format_ == TPixelFormat::pf16bit;
        // A zero mask falls back to 5-6-5 for pf16bit and to 5-5-5 for pf15bit.
        std::uint32_t r = RedMask ? RedMask : (is565 ? 0xF800 : 0x7C00);
        std::uint32_t g = GreenMask ? GreenMask : (is565 ? 0x07E0 : 0x03E0);
        std::uint32_t b = BlueMask ? BlueMask : 0x001F;
        for (int x = 0; x < width_; ++x) {
            // Two bytes assembled low byte first.
            std::uint32_t p = src[2 * x] | (src[2 * x + 1] << 8);
            out[3 * x] = Field(p, b);
            out[3 * x + 1] = Field(p, g);
            out[3 * x + 2] = Field(p, r);
        }
        break;
    }
    case TPixelFormat::pf24bit:
        // Stored 24-bit pixels are already blue, green, red.
        std::memcpy(out, src, static_cast<std::size_t>(width_) * 3);
        break;
    case TPixelFormat::pf32bit: {
        std::uint32_t r = RedMask ? RedMask : 0x00FF0000;
        std::uint32_t g = GreenMask ? GreenMask : 0x0000FF00;
        std::uint32_t b = BlueMask ? BlueMask : 0x000000FF;
        for (int x = 0; x < width_; ++x) {
            std::uint32_t p;
            // The copy reads four bytes at any alignment, in host byte order.
            std::memcpy(&p, src + 4 * x, 4);
            out[3 * x] = Field(p, b);
            out[3 * x + 1] = Field(p, g);
            out[3 * x + 2] = Field(p, r);
        }
        break;
    }
    }
}

} // namespace platform
