/*
 * Converts pixels of every supported depth to blue, green, red triplets and manages a bitmap's
 * pixel buffer: allocation on a size or format change, adopting a decoded buffer, and exporting
 * rows in a requested layout. Dib describes the storage, and ReadRowBGR, TransparentColor and
 * GetDIBits all read through ReadPixelsBGR on that description. Allocate drops any kept compressed
 * file, checks the total size before allocating, and leaves the picture white with zeroed row
 * padding.
 */
#include "Bitmap.h"

#include "platform/Errors.h"
#include "platform/Memory.h"

#include <bit>
#include <cstring>

namespace platform {

// pf15bit and pf16bit both take 16 bits and differ only in their default masks. The return after
// the switch is reached only for a value outside the enumeration.
int BitsPerPixel(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::pf1bit:
        return 1;
    case TPixelFormat::pf4bit:
        return 4;
    case TPixelFormat::pf8bit:
        return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
        return 16;
    case TPixelFormat::pf24bit:
        return 24;
    case TPixelFormat::pf32bit:
        return 32;
    }
    return 24;
}

namespace {

// Expands a mask's field of a 16- or 32-bit pixel to 8 bits: the field's
// bits shifted to the top of the byte, as the system's own conversion does.
std::uint8_t Field(std::uint32_t pixel, std::uint32_t mask) {
    // Example: mask 0x07E0 has 6 bits at shift 5, so a field value of 0x3F becomes 0x3F << 2 =
    // 0xFC. A 10-bit field is shifted right by 2 instead, keeping its top 8 bits.
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    std::uint32_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
}

void FromTable(const TDib& dib, unsigned index, std::uint8_t* px) {
    // An index at or past the table's length reads as black instead of reading past the array.
    TRGBQuad q = index < dib.colourCount ? dib.colours[index] : TRGBQuad{};
    px[0] = q.rgbBlue;
    px[1] = q.rgbGreen;
    px[2] = q.rgbRed;
}

void ReadMasked(const std::uint8_t* src, int bytes, int count, std::uint32_t r, std::uint32_t g,
                std::uint32_t b, std::uint8_t* out) {
    for (int x = 0; x < count; ++x, src += bytes, out += 3) {
        std::uint32_t p = 0;
        // Only the low `bytes` bytes of p are filled and the rest stay zero; the field positions
        // depend on the machine being little-endian.
        std::memcpy(&p, src, static_cast<std::size_t>(bytes)); // little-endian machine
        out[0] = Field(p, b);
        out[1] = Field(p, g);
        out[2] = Field(p, r);
    }
}

} // namespace

void ReadPixelsBGR(const TDib& dib, int row, int x0, int count, std::uint8_t* out) {
    const std::uint8_t* src = dib.Row(row);
    switch (dib.bitsPerPixel) {
    case 1:
        for (int x = x0; x < x0 + count; ++x, out += 3)
            FromTable(dib, (src[x >> 3] >> (7 - (x & 7))) & 1, out);
        break;
    case 4:
        for (int x = x0; x < x0 + count; ++x, out += 3)
            FromTable(dib, (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4, out);
        break;
    case 8:
        for (int x = x0; x < x0 + count; ++x, out += 3)
            FromTable(dib, src[x], out);
        break;
    case 16:
        // Without masks, 16 bits are read as 5-5-5. Dib supplies 5-6-5 masks for pf16bit, so only
        // pf15bit or a TDib from elsewhere takes this default.
        if (dib.redMask | dib.greenMask | dib.blueMask)
            ReadMasked(src + 2 * x0, 2, count, dib.redMask, dib.greenMask, dib.blueMask, out);
        else
            ReadMasked(src + 2 * x0, 2, count, 0x7C00, 0x03E0, 0x001F, out);
        break;
    case 24:
        std::memcpy(out, src + 3 * static_cast<std::ptrdiff_t>(x0),
                    static_cast<std::size_t>(count) * 3);
        break;
    case 32:
        // When the masks are absent or exactly 8-8-8, the bytes are copied directly and the fourth
        // byte is skipped.
        if ((dib.redMask | dib.greenMask | dib.blueMask) == 0 ||
            (dib.redMask == 0xFF0000 && dib.greenMask == 0xFF00 && dib.blueMask == 0xFF)) {
            src += 4 * static_cast<std::ptrdiff_t>(x0);
            for (int x = 0; x < count; ++x, src += 4, out += 3) {
                out[0] = src[0];
                out[1] = src[1];
                out[2] = src[2];
            }
        } else {
            ReadMasked(src + 4 * x0, 4, count, dib.redMask, dib.greenMask, dib.blueMask, out);
        }
        break;
    // Any other depth gives black pixels.
    default:
        std::memset(out, 0, static_cast<std::size_t>(count) * 3);
    }
}

void TBitmap::SetSize(int width, int height) {
    // Negative sizes are refused before any field changes.
    if (width < 0 || height < 0) throw EInvalidGraphic();
    width_ = width;
    height_ = height;
    Allocate();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    // Setting the current format again keeps the pixels and table. Any other format resets the
    // table, the masks and the BMP header flags before reallocating.
    if (format == format_) return;
    format_ = format;
    colorTable_ = DefaultColourTable(BitsPerPixel());
    RedMask = GreenMask = BlueMask = 0;
    FileFields.BitFields = false;
    FileFields.Os2 = false;
    Allocate();
}

void TBitmap::Allocate() {
    compressedFile_.reset();
    // RowBytes and CheckedMul give nothing on overflow. The dereferences below rely on
    // RequireBuffersFit having refused an empty total.
    auto stride = RowBytes(static_cast<std::uint64_t>(width_), BitsPerPixel());
    auto total = stride ? CheckedMul(*stride, static_cast<std::uint64_t>(height_)) : std::nullopt;
    RequireBuffersFit({total});
    stride_ = static_cast<std::size_t>(*stride);
    // Freeing the old buffer before allocating the new one keeps the peak at one buffer instead of
    // two.
    bits_ = PixelBuffer(); // the old pixels go first
    bits_ = PixelBuffer::Unset(static_cast<std::size_t>(*total));
    if (!bits_) throw EOutOfResources();

    // White: all bits set for direct colours, the entry nearest to white in a table.
    std::uint8_t fill = 0xFF;
    const int bpp = BitsPerPixel();
    if (bpp <= 8) {
        // Example: with white at index 1 of a 1-bit table, every byte becomes 0xFF. Index 5 of a
        // 4-bit table packs two pixels per byte as 0x55.
        unsigned white = NearestColourIndex(colorTable_, 255, 255, 255);
        fill = static_cast<std::uint8_t>(bpp == 1   ? (white ? 0xFF : 0)
                                         : bpp == 4 ? white * 0x11
                                                    : white);
    }
    std::memset(bits_.data(), fill, bits_.size());
    // Row padding stays zero, so files written from the picture are reproducible.
    const std::size_t used =
        (static_cast<std::size_t>(width_) * static_cast<std::size_t>(bpp) + 7) / 8;
    // Width 5 at 24 bits uses 15 bytes of a 16-byte stride, so one padding byte per row is zeroed.
    if (used < stride_)
        for (std::size_t off = used; off < bits_.size(); off += stride_)
            std::memset(&bits_[off], 0, stride_ - used);
}

void TBitmap::AdoptPixels(int width, int height, PixelBuffer bits) {
    // The length is checked against the current format's stride before any field changes, so a
    // mismatch leaves the bitmap as it was.
    if (width < 0 || height < 0) throw EInvalidGraphic();
    const auto stride = RowBytes(static_cast<std::uint64_t>(width), BitsPerPixel());
    const auto total =
        stride ? CheckedMul(*stride, static_cast<std::uint64_t>(height)) : std::nullopt;
    if (!total || *total != bits.size()) throw EInvalidGraphic();
    compressedFile_.reset();
    width_ = width;
    height_ = height;
    stride_ = static_cast<std::size_t>(*stride);
    bits_ = std::move(bits);
}

TDib TBitmap::Dib() const {
    TDib d;
    d.bits = const_cast<std::uint8_t*>(bits_.data()); // sources are only read
    d.width = width_;
    d.height = height_;
    d.topDown = topDown_;
    d.stride = stride_;
    d.bitsPerPixel = BitsPerPixel();
    d.colours = colorTable_.data();
    // colourCount is zero for direct-colour pictures, even when they keep a palette from a BMP, so
    // that table never colours their pixels.
    d.colourCount = BitsPerPixel() <= 8 ? colorTable_.size() : 0;
    d.redMask = RedMask;
    d.greenMask = GreenMask;
    d.blueMask = BlueMask;
    // This overrides ReadPixelsBGR's 5-5-5 default for pf16bit; pf15bit keeps that default.
    if (format_ == TPixelFormat::pf16bit && (RedMask | GreenMask | BlueMask) == 0) {
        d.redMask = 0xF800;
        d.greenMask = 0x07E0;
        d.blueMask = 0x001F;
    }
    return d;
}

void TBitmap::ReadRowBGR(int row, std::uint8_t* out) const {
    ReadPixelsBGR(Dib(), row, 0, width_, out);
}

TColor TBitmap::TransparentColor() const {
    if (transparentColorSet_) return transparentColor_;
    if (Empty()) return 0;
    std::uint8_t px[3];
    // Row height_ - 1 counted from the top is the bottom row. RGB takes red first, hence the
    // reversed triplet.
    ReadPixelsBGR(Dib(), height_ - 1, 0, 1, px);
    return RGB(px[2], px[1], px[0]);
}

void TBitmap::GetDIBits(std::uint8_t* dest, std::size_t stride, int bitsPerPixel, bool topDown,
                        std::vector<TRGBQuad>* colours) const {
    const int own = BitsPerPixel();
    // Output is indexed only when the requested depth equals the picture's own 1, 4 or 8, so
    // asking an 8-bit picture for 4 bits is refused.
    const bool indexed = own <= 8 && bitsPerPixel == own;
    if (!indexed && bitsPerPixel != 24 && bitsPerPixel != 32) throw EInvalidGraphic();
    const std::size_t used =
        (static_cast<std::size_t>(width_) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
    // The stride must hold a row's used bytes; whatever lies beyond them in each row is zeroed
    // below.
    if (stride < used) throw EInvalidGraphic();

    const TDib dib = Dib();
    std::vector<std::uint8_t> bgr(bitsPerPixel == 32 ? static_cast<std::size_t>(width_) * 3 : 0);
    for (int y = 0; y < height_; ++y) {
        // Source rows are taken from the top; for bottom-up output the destination row index is
        // mirrored.
        std::uint8_t* out = dest + static_cast<std::size_t>(topDown ? y : height_ - 1 - y) * stride;
        if (indexed) {
            // Indexed rows are copied as stored, with the indices unchanged.
            std::memcpy(out, ScanLine(y), used);
        } else if (bitsPerPixel == 24) {
            ReadPixelsBGR(dib, y, 0, width_, out);
        } else {
            // 32 bits go through a scratch row of triplets, and then each pixel is widened with a
            // zero fourth byte.
            ReadPixelsBGR(dib, y, 0, width_, bgr.data());
            for (int x = 0; x < width_; ++x) {
                std::memcpy(out + 4 * x, &bgr[3 * static_cast<std::size_t>(x)], 3);
                out[4 * x + 3] = 0;
            }
        }
        std::memset(out + used, 0, stride - used);
    }
    if (colours) {
        colours->clear();
        // A non-indexed layout leaves `colours` empty.
        if (indexed) {
            *colours = colorTable_;
            colours->resize(std::size_t{1} << own); // missing entries black, extra ones cut
        }
    }
}

} // namespace platform
