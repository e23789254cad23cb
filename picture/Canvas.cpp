// Block transfers onto a bitmap: nearest-neighbour scaling, colours mapped
// into the target's format, optionally through a mask.
#include "Bitmap.h"

#include "platform/Errors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace platform {

namespace {

// Source column (or row) for each target one in [from, to) of a target span
// starting at `destStart` with `destSize` pixels, from a source span of
// `srcSize` pixels at `srcStart`, clamped to [0, srcLimit).
std::vector<int> SourceSteps(int from, int to, int destStart, int destSize, int srcStart,
                             int srcSize, int srcLimit) {
    // Target index d maps to srcStart + (d - destStart) * srcSize / destSize, so a clipped [from,
    // to) keeps the full span's scale. The 64-bit product avoids overflow. Example: destStart 10,
    // destSize 4, srcStart 0 and srcSize 8 give 0, 2, 4, 6 for d = 10 to 13.
    std::vector<int> steps(static_cast<std::size_t>(std::max(0, to - from)));
    for (int d = from; d < to; ++d) {
        std::int64_t s = srcStart + static_cast<std::int64_t>(d - destStart) * srcSize / destSize;
        // A source rectangle that reaches past the source repeats its edge pixel instead of
        // reading outside it.
        steps[static_cast<std::size_t>(d - from)] =
            static_cast<int>(std::clamp<std::int64_t>(s, 0, srcLimit - 1));
    }
    return steps;
}

// Scales an 8-bit channel into the mask's bit field, keeping the channel's top bits when the field
// is narrower. Example: mask 0x7C00 has shift 10 and 5 bits, so 255 becomes 31 and then 0x7C00. A
// zero mask returns 0 before countr_zero could give 32.
std::uint32_t PackChannel(std::uint8_t v, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    std::uint32_t field = bits >= 8 ? static_cast<std::uint32_t>(v) << (bits - 8) : v >> (8 - bits);
    return (field << shift) & mask;
}

// Writes target pixels given as blue, green, red, mapping them into the
// target's format.
class PixelWriter {
public:
    // Only 16- and 32-bit targets use channel masks. When all three masks are zero, the writer
    // uses 5-5-5 or 8-8-8 with red highest.
    explicit PixelWriter(const TDib& target) : t_(target) {
        if (t_.bitsPerPixel == 16 || t_.bitsPerPixel == 32) {
            r_ = t_.redMask, g_ = t_.greenMask, b_ = t_.blueMask;
            if ((r_ | g_ | b_) == 0) {
                if (t_.bitsPerPixel == 16)
                    r_ = 0x7C00, g_ = 0x03E0, b_ = 0x001F;
                else
                    r_ = 0xFF0000, g_ = 0xFF00, b_ = 0xFF;
            }
        }
    }

    // Indexed depths go through the nearest-colour cache. The other depths store the packed
    // channels at x times the pixel size, and unlisted depths write nothing.
    void Put(std::uint8_t* row, int x, const std::uint8_t* bgr) {
        switch (t_.bitsPerPixel) {
        case 1:
        case 4:
        case 8:
            PutIndex(row, x, Nearest(bgr));
            break;
        case 16: {
            auto v = static_cast<std::uint16_t>(PackChannel(bgr[2], r_) | PackChannel(bgr[1], g_) |
                                                PackChannel(bgr[0], b_));
            std::memcpy(row + 2 * x, &v, 2);
            break;
        }
        case 24:
            std::memcpy(row + 3 * x, bgr, 3);
            break;
        case 32: {
            std::uint32_t v =
                PackChannel(bgr[2], r_) | PackChannel(bgr[1], g_) | PackChannel(bgr[0], b_);
            std::memcpy(row + 4 * x, &v, 4);
            break;
        }
        default:
            break;
        }
    }

    // Changes only pixel x's bits and keeps its neighbours in a shared byte. At 1 bit the leftmost
    // pixel is the top bit, so x = 10 sets 0x20 of byte 1. At 4 bits an even x takes the high
    // nibble.
    void PutIndex(std::uint8_t* row, int x, unsigned index) {
        switch (t_.bitsPerPixel) {
        case 1: {
            std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
            row[x >> 3] = index & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit;
            break;
        }
        case 4:
            row[x >> 1] =
                (x & 1) ? static_cast<std::uint8_t>((row[x >> 1] & 0xF0) | (index & 0x0F))
                        : static_cast<std::uint8_t>((row[x >> 1] & 0x0F) | (index & 0x0F) << 4);
            break;
        case 8:
            row[x] = static_cast<std::uint8_t>(index);
            break;
        default:
            break;
        }
    }

    // Nearest entry of the target's table, remembered per colour.
    unsigned Nearest(const std::uint8_t* bgr) {
        // A slot that holds another colour is overwritten. The table therefore only saves repeated
        // searches of the target's colour table and never changes the answer.
        std::uint32_t key = bgr[0] | bgr[1] << 8 | bgr[2] << 16;
        // The 32-bit product wraps, and shifting it by 20 leaves its top 12 bits, 0 to 4095, which
        // matches cache_'s size.
        Slot& s = cache_[(key * 2654435761u) >> 20];
        if (!s.used || s.key != key) {
            s = {key, NearestColourIndex({t_.colours, t_.colourCount}, bgr[2], bgr[1], bgr[0]),
                 true};
        }
        return s.index;
    }

private:
    struct Slot {
        std::uint32_t key = 0;
        unsigned index = 0;
        bool used = false;
    };
    const TDib& t_;
    std::uint32_t r_ = 0, g_ = 0, b_ = 0;
    std::vector<Slot> cache_ = std::vector<Slot>(4096);
};

// Reads the bit at (x, y), taken relative to the mask, with the top bit of each byte first. Points
// past the mask's right or bottom edge count as unset, so those pixels are drawn.
bool MaskBit(const TBitmap& mask, int x, int y) {
    if (x >= mask.Width() || y >= mask.Height()) return false;
    return (mask.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

// Copies srcRect of src onto dest, scaled by nearest neighbour and clipped to the target. Pixels
// whose mask bit is set are skipped. Source rows are read as BGR and then written through
// PixelWriter.
void Transfer(TBitmap& target, const TRect& dest, const TDib& src, const TRect& srcRect,
              const TBitmap* mask) {
    // Returning on empty rectangles also keeps the divisors in SourceSteps nonzero.
    if (dest.Width() <= 0 || dest.Height() <= 0 || srcRect.Width() <= 0 || srcRect.Height() <= 0)
        return;
    if (src.width <= 0 || src.height <= 0 || target.Empty()) return;
    // Clipping narrows only the loops. The sampling still uses the full dest, so a partly visible
    // picture keeps its scale.
    const int x0 = std::max(dest.Left, 0), x1 = std::min(dest.Right, target.Width());
    const int y0 = std::max(dest.Top, 0), y1 = std::min(dest.Bottom, target.Height());
    if (x0 >= x1 || y0 >= y1) return;

    const std::vector<int> columns =
        SourceSteps(x0, x1, dest.Left, dest.Width(), srcRect.Left, srcRect.Width(), src.width);
    const std::vector<int> rows =
        SourceSteps(y0, y1, dest.Top, dest.Height(), srcRect.Top, srcRect.Height(), src.height);
    const int sx0 = columns.front(), sx1 = columns.back() + 1; // columns never decrease
    // With no mask and as many source columns as target columns, a 24-bit target takes the source
    // row straight into its scan line.
    const bool straight = sx1 - sx0 == x1 - x0 && !mask;

    TDib t = target.Dib();
    PixelWriter writer(t);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(sx1 - sx0) * 3);
    // Rows never decrease either, so enlarging asks for the same source row on consecutive target
    // rows. The buffer is refilled only when sy changes.
    int lastRow = -1;
    for (int y = y0; y < y1; ++y) {
        const int sy = rows[static_cast<std::size_t>(y - y0)];
        std::uint8_t* out = target.ScanLine(y);
        if (straight && t.bitsPerPixel == 24) {
            ReadPixelsBGR(src, sy, sx0, sx1 - sx0, out + 3 * static_cast<std::ptrdiff_t>(x0));
            continue;
        }
        if (sy != lastRow) {
            ReadPixelsBGR(src, sy, sx0, sx1 - sx0, bgr.data());
            lastRow = sy;
        }
        for (int x = x0; x < x1; ++x) {
            // A set mask bit leaves the target pixel as it is.
            if (mask && MaskBit(*mask, x - dest.Left, y - dest.Top)) continue;
            writer.Put(out, x,
                       &bgr[3 * static_cast<std::size_t>(columns[static_cast<std::size_t>(x - x0)] -
                                                         sx0)]);
        }
    }
}

} // namespace

void TCanvas::StretchDraw(const TRect& dest, const TDib& src, const TRect& srcRect) {
    Transfer(bitmap_, dest, src, srcRect, nullptr);
}

void TCanvas::StretchDraw(const TRect& dest, const TDib& src) {
    Transfer(bitmap_, dest, src, TRect{0, 0, src.width, src.height}, nullptr);
}

void TCanvas::CopyRect(const TRect& dest, const TBitmap& src, const TRect& srcRect) {
    // When the canvas copies from itself, reading from a copy keeps rows written earlier in the
    // transfer from being read back as source.
    if (&src == &bitmap_) {
        TBitmap copy = src; // overlapping source and target
        Transfer(bitmap_, dest, copy.Dib(), srcRect, nullptr);
        return;
    }
    Transfer(bitmap_, dest, src.Dib(), srcRect, nullptr);
}

void TCanvas::MaskedStretchDraw(const TRect& dest, const TDib& src, const TRect& srcRect,
                                const TBitmap& mask) {
    // Transfer reads the mask one bit per pixel, so any other format is refused.
    if (mask.PixelFormat() != TPixelFormat::pf1bit) throw EInvalidGraphic();
    Transfer(bitmap_, dest, src, srcRect, &mask);
}

void TCanvas::StretchDrawKeyed(const TRect& dest, const TDib& src, TColor key) {
    if (dest.Width() <= 0 || dest.Height() <= 0) return;
    const TRect all{0, 0, src.width, src.height};
    // Built at dest's size with the same sampling as Transfer, because SourceSteps depends only on
    // d minus the span's start. Mask bit (x, y) therefore matches target pixel (dest.Left + x,
    // dest.Top + y).
    TBitmap mask = KeyColourMask(src, all, dest.Width(), dest.Height(), key);
    Transfer(bitmap_, dest, src, all, &mask);
}

void TCanvas::FillRect(const TRect& rect, TColor colour) {
    // A 1 x 1 source in blue, green, red order, stretched over rect and padded to four bytes to
    // match its stride.
    std::uint8_t px[4] = {GetBValue(colour), GetGValue(colour), GetRValue(colour), 0};
    TDib one;
    one.bits = px;
    one.width = one.height = 1;
    one.stride = 4;
    one.bitsPerPixel = 24;
    Transfer(bitmap_, rect, one, TRect{0, 0, 1, 1}, nullptr);
}

TColor TCanvas::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= bitmap_.Width() || y >= bitmap_.Height()) return 0;
    std::uint8_t px[3];
    ReadPixelsBGR(bitmap_.Dib(), y, x, 1, px);
    return RGB(px[2], px[1], px[0]);
}

TBitmap KeyColourMask(const TDib& src, const TRect& srcRect, int width, int height, TColor key) {
    TBitmap mask;
    mask.SetPixelFormat(TPixelFormat::pf1bit);
    mask.SetSize(width, height);
    if (mask.Empty() || src.width <= 0 || src.height <= 0 || srcRect.Width() <= 0 ||
        srcRect.Height() <= 0)
        return mask;
    const std::vector<int> columns =
        SourceSteps(0, width, 0, width, srcRect.Left, srcRect.Width(), src.width);
    const std::vector<int> rows =
        SourceSteps(0, height, 0, height, srcRect.Top, srcRect.Height(), src.height);
    const std::uint8_t kb = GetBValue(key), kg = GetGValue(key), kr = GetRValue(key);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(src.width) * 3);
    for (int y = 0; y < height; ++y) {
        ReadPixelsBGR(src, rows[static_cast<std::size_t>(y)], 0, src.width, bgr.data());
        std::uint8_t* out = mask.ScanLine(y);
        // Each row is cleared first, then a bit is set for each sampled pixel that equals the key.
        std::memset(out, 0, mask.RowStride());
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p =
                &bgr[3 * static_cast<std::size_t>(columns[static_cast<std::size_t>(x)])];
            if (p[0] == kb && p[1] == kg && p[2] == kr)
                out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    }
    return mask;
}

} // namespace platform
