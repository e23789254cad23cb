// The header chunk and the pixel storage it owns: layout by colour type and
// bit depth, palettes, row access, resizing and copying.
#include "pngimage.h"

#include "RowGeometry.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pngimage {

namespace {

// Returns a zero-filled buffer of size bytes and throws EPNGOutMemory instead of returning null; a
// size of 0 still allocates one byte, so the result is always a real pointer that FreeDeleter can
// free.
std::uint8_t* ZeroedBuffer(std::uint64_t size) {
    // calloc hands out untouched zero pages for large sizes.
    auto* p = static_cast<std::uint8_t*>(std::calloc(size ? static_cast<std::size_t>(size) : 1, 1));
    if (!p) throw EPNGOutMemory();
    platform::AdviseHugePages(p, static_cast<std::size_t>(size));
    return p;
}

} // namespace

// Frees with std::free because the planes come from calloc in ZeroedBuffer or from malloc in
// ResizeCanvas.
void TChunkIHDR::FreeDeleter::operator()(std::uint8_t* p) const noexcept {
    std::free(p);
}

TChunkIHDR::TChunkIHDR(TPNGObject& owner) : TChunk(owner, kTypeName) {}
TChunkIHDR::~TChunkIHDR() {
    ReleaseImage();
}

// Validation comes before AllocateImage, so storage is laid out only for a header that passed
// every check; a payload longer than 13 bytes is accepted and only its first 13 bytes are read.
bool TChunkIHDR::ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) {
    ReadPayloadAndCheckCrc(stream, type, length);
    if (PayloadSize() < 13) throw EPngInvalidIHDR("Der Bildkopf (IHDR) der PNG-Datei ist zu kurz");
    const std::uint8_t* p = Payload();
    Width = ReadBE32(p);
    Height = ReadBE32(p + 4);
    BitDepth = p[8];
    ColourType = p[9];
    CompressionMethod = p[10];
    FilterMethod = p[11];
    InterlaceMethod = p[12];
    RequirePictureSize(Width, Height);
    if (CompressionMethod != 0) throw EPNGUnknownCompression();
    if (InterlaceMethod > 1) throw EPNGUnknownInterlace();
    // Nothing could be stored for an empty picture or a combination without
    // a row store; refuse them here rather than decode into nothing.
    if (Width == 0 || Height == 0)
        throw EPngInvalidIHDR("Der Bildkopf (IHDR) der PNG-Datei gibt eine Bildgröße von " +
                              std::to_string(Width) + " × " + std::to_string(Height) + " an");
    // StoredBits gives 0 for a colour type and bit depth pair that has no row layout.
    if (rows::StoredBits(ColourType, BitDepth) == 0)
        throw EPngInvalidIHDR("Der Bildkopf (IHDR) der PNG-Datei nennt eine ungültige "
                              "Verbindung von Farbtyp " +
                              std::to_string(ColourType) + " und " + std::to_string(BitDepth) +
                              " Bit Farbtiefe");
    // The interlace method is kept on the picture, where TChunkIHDR::WriteChunk reads it back into
    // byte 12 of the payload.
    Owner().SetInterlacing(static_cast<TInterlaceMethod>(InterlaceMethod));
    AllocateImage();
    return true;
}

// Drops every plane, the palette and the band count, but leaves Width, Height and BitmapInfo as
// they are.
void TChunkIHDR::ReleaseImage() {
    pixelRows_ = {};
    alphaPlane_.reset();
    lowBytePlane_.reset();
    palette_ = platform::TLogPalette();
    bandRows_ = 0;
}

// Resets BitmapInfo and frees the old storage, then sizes all planes from the current Width,
// Height, ColourType and BitDepth; CopyFrom relies on this to give the copy the source's layout.
void TChunkIHDR::AllocateImage() {
    BitmapInfo = TBitmapInfo{};
    ReleaseImage();
    unsigned bits = rows::StoredBits(ColourType, BitDepth);
    // ReadBody refuses these pairs before it calls here, so this only gives such a header a
    // layout: 24 bits for colour types 2 and 6, 8 bits otherwise.
    if (bits == 0)
        bits = ColourType == 2 || ColourType == 6 ? 24 : 8; // laid out, never decoded into
    // Every colour type except 2 and 6 is stored as indices into a colour table, grey ones
    // included.
    usesPalette_ = !(ColourType == 2 || ColourType == 6);

    auto& h = BitmapInfo.bmiHeader;
    h.biSize = 40;
    h.biWidth = static_cast<std::int32_t>(Width);
    h.biHeight = static_cast<std::int32_t>(Height);
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(bits);

    const std::uint64_t stride = rows::StoredRowStride(bits, Width);
    const auto pixelBytes = platform::CheckedMul(stride, Height);
    const bool hasAlpha = ColourType == 4 || ColourType == 6;
    const bool hasLow = BitDepth == 16;
    // The alpha plane has one unpadded byte a pixel, Width × Height bytes, while the low-byte
    // plane mirrors the pixel plane byte for byte.
    const auto alphaBytes =
        hasAlpha ? platform::CheckedMul(Width, Height) : std::optional<std::uint64_t>(0);
    const auto lowBytes = hasLow ? pixelBytes : std::optional<std::uint64_t>(0);
    // All three sizes are checked together before anything is allocated, so an overflowing product
    // or an oversized total throws EPNGOutMemory with no plane half built.
    if (!platform::BuffersFit({pixelBytes, alphaBytes, lowBytes})) throw EPNGOutMemory();

    rowStride_ = static_cast<std::int32_t>(stride);
    if (hasAlpha) alphaPlane_.reset(ZeroedBuffer(*alphaBytes));
    if (hasLow) lowBytePlane_.reset(ZeroedBuffer(*lowBytes));

    if (usesPalette_) {
        platform::TLogPalette palette =
            ColourType == 3 ? platform::HalftonePalette() : MakeGreyPalette(BitDepth);
        // One entry for each value a stored index can take: 16 entries for 4-bit storage, 256 for
        // 8-bit.
        palette.Resize(std::size_t{1} << bits);
        h.biClrUsed = static_cast<std::uint32_t>(palette.Count());
        LoadColourTable(palette);
        palette_ = std::move(palette);
    }
    pixelRows_ = platform::PixelBuffer::Zeroed(static_cast<std::size_t>(*pixelBytes));
    if (!pixelRows_) throw EPNGOutMemory();
}

// Turns the storage into a band of rows rows and sets Height to match; EndBands sets the final
// height afterwards.
void TChunkIHDR::UseBandStorage(std::uint32_t rows) {
    const std::size_t pixelBytes = static_cast<std::size_t>(rowStride_) * rows;
    Height = rows;
    BitmapInfo.bmiHeader.biHeight = static_cast<std::int32_t>(rows);
    // Same band size with the buffer still present: the pixel rows are only cleared, and the alpha
    // plane is kept as it is.
    if (rows == bandRows_ && pixelRows_) {
        // Packed samples are or-ed into zeros, and the padding stays zero.
        std::memset(pixelRows_.data(), 0, pixelBytes);
        return; // the planes are written whole for every row
    }
    pixelRows_ = platform::PixelBuffer::Zeroed(pixelBytes);
    if (!pixelRows_) throw EPNGOutMemory();
    // The band size is unchanged but the pixel buffer was missing, so only that buffer had to be
    // rebuilt.
    if (rows == bandRows_) return;
    bandRows_ = rows;
    if (ColourType == 4 || ColourType == 6)
        alphaPlane_.reset(ZeroedBuffer(std::uint64_t{Width} * rows));
    lowBytePlane_.reset(); // the reader keeps no low bytes of a band
}

// Sets the final height and frees every plane, so no band storage is left behind.
void TChunkIHDR::EndBands(std::uint32_t height) {
    Height = height;
    BitmapInfo.bmiHeader.biHeight = static_cast<std::int32_t>(height);
    pixelRows_ = {};
    alphaPlane_.reset();
    lowBytePlane_.reset();
    bandRows_ = 0;
}

// Entry i is i × 255 / (n − 1) passed through GammaForward; depth 2 gives n = 4 and the levels 0,
// 85, 170 and 255 before gamma, and depth 16 is capped at 256 entries.
platform::TLogPalette TChunkIHDR::MakeGreyPalette(unsigned bitDepth) const {
    const unsigned n = bitDepth >= 16 ? 256 : 1u << std::min(bitDepth, 8u);
    platform::TLogPalette palette(n);
    const TGammaTable& g = Owner().GammaForward;
    for (unsigned i = 0; i < n; ++i) {
        std::uint8_t v = g[n > 1 ? i * 255 / (n - 1) : 0];
        palette[i] = {v, v, v, 0};
    }
    return palette;
}

// Copies at most 256 entries into bmiColors and sets biClrUsed to that count; PixelColour and
// SetPixelColour read this table, not palette_.
void TChunkIHDR::LoadColourTable(const platform::TLogPalette& palette) {
    const std::size_t n = std::min<std::size_t>(palette.Count(), 256);
    BitmapInfo.bmiHeader.biClrUsed = static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& e = BitmapInfo.bmiColors[i];
        e.rgbBlue = palette[i].peBlue;
        e.rgbGreen = palette[i].peGreen;
        e.rgbRed = palette[i].peRed;
    }
}

// Rows are stored bottom-up, so with Height 10 row 0 starts at 9 × rowStride_; y must be below
// Height.
std::uint8_t* TChunkIHDR::PixelRow(std::uint32_t y) const {
    return PixelRows() + std::size_t(rowStride_) * (Height - 1 - y);
}
std::uint8_t* TChunkIHDR::LowByteRow(std::uint32_t y) const {
    return lowBytePlane_ ? lowBytePlane_.get() + std::size_t(rowStride_) * (Height - 1 - y)
                         : nullptr;
}
// Unlike the pixel rows, alpha rows run top-down with Width bytes each, and there is no alpha
// unless the colour type is 4 or 6.
std::uint8_t* TChunkIHDR::AlphaRow(std::uint32_t y) const {
    return alphaPlane_ && (ColourType == 4 || ColourType == 6)
               ? alphaPlane_.get() + std::size_t(Width) * y
               : nullptr;
}

std::uint64_t TChunkIHDR::RowByteCount(std::uint64_t w) const {
    return rows::RowByteCount(ColourType, BitDepth, w);
}

unsigned TChunkIHDR::PixelStep() const {
    return rows::PixelStep(ColourType, BitDepth);
}

// The source must also be a header chunk, or EPngError is thrown; its fields are copied first so
// that AllocateImage builds a layout of the same size before the planes are copied.
void TChunkIHDR::CopyFrom(const TChunk& source) {
    const auto* from = dynamic_cast<const TChunkIHDR*>(&source);
    if (!from) throw EPngError(kMsgIncompatibleChunks);
    TChunk::CopyFrom(source);
    Width = from->Width;
    Height = from->Height;
    BitDepth = from->BitDepth;
    ColourType = from->ColourType;
    CompressionMethod = from->CompressionMethod;
    FilterMethod = from->FilterMethod;
    InterlaceMethod = from->InterlaceMethod;
    AllocateImage();
    // The sizes come from this header's fresh layout, which equals the source's because both
    // derive from the same fields.
    const std::size_t planeBytes = std::size_t(rowStride_) * Height;
    if (from->pixelRows_) std::memcpy(pixelRows_.data(), from->pixelRows_.data(), planeBytes);
    if (alphaPlane_ && from->alphaPlane_)
        std::memcpy(alphaPlane_.get(), from->alphaPlane_.get(), std::size_t(Width) * Height);
    // The low bytes travel too, so a copy saves the same 16-bit samples.
    if (lowBytePlane_ && from->lowBytePlane_)
        std::memcpy(lowBytePlane_.get(), from->lowBytePlane_.get(), planeBytes);
    // Replaces the halftone or grey table that AllocateImage built with the source's own colour
    // table and palette.
    BitmapInfo.bmiColors = from->BitmapInfo.bmiColors;
    BitmapInfo.bmiHeader.biClrUsed = from->BitmapInfo.bmiHeader.biClrUsed;
    palette_ = from->palette_;
}

// ---------------------------------------------------------------------------
// Picture-level storage operations.

const platform::TLogPalette& TPNGObject::GetPalette() const {
    return HeaderChunk().Palette();
}

// Does nothing for colour types 2 and 6; with reloadColourTable false only palette_ changes, which
// PLTE writing reads, while the pixel lookups keep the old bmiColors.
void TPNGObject::InstallPalette(const platform::TLogPalette& palette, bool reloadColourTable) {
    TChunkIHDR& header = HeaderChunk();
    if (!header.UsesPalette()) return;
    if (reloadColourTable) header.LoadColourTable(palette);
    header.palette_ = palette;
}

// All new planes are built before the header changes, so an exception leaves the old picture
// intact; the top-left overlap is kept.
void TPNGObject::ResizeCanvas(int width, int height) {
    if (width < 1 || height < 1) throw EPNGInvalidNewSize();
    TChunkIHDR& header = HeaderChunk();
    // A header left without storage by a failed read is no valid header:
    // there is no layout to resize and nothing to copy from.
    if (!header.HasStorage()) throw EPNGHeaderNotPresent();
    const unsigned bits = header.StoredBitsPerPixel();
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    const std::uint64_t stride = rows::StoredRowStride(bits, w);
    const auto pixelBytes = platform::CheckedMul(stride, h);
    const bool hasAlpha = header.AlphaPlane() != nullptr;
    const bool hasLow = header.LowBytePlane() != nullptr;
    const auto alphaBytes = hasAlpha ? platform::CheckedMul(w, h) : std::optional<std::uint64_t>(0);
    // rowStride_ is a 32-bit int, so a wider stride is refused along with sizes that do not fit.
    if (stride > INT32_MAX ||
        !platform::BuffersFit({pixelBytes, alphaBytes, hasLow ? pixelBytes : 0}))
        throw EPNGOutMemory();

    const std::uint32_t keepRows = std::min(h, header.Height);
    // Overlap of old and new: shrinking from 100 to 40 rows keeps 40 rows, each cut to the smaller
    // of the two strides.
    const std::size_t keepBytes = std::min<std::size_t>(stride, std::size_t(header.RowStride()));
    // Uses the same bottom-up offset as PixelRow, so row y of the old picture lands on row y of
    // the new one, counted from the top.
    auto newRow = [&](std::uint8_t* plane, std::uint32_t y) {
        return plane + stride * (h - 1 - y);
    };

    platform::PixelBuffer pixels =
        platform::PixelBuffer::Zeroed(static_cast<std::size_t>(*pixelBytes));
    if (!pixels) throw EPNGOutMemory();
    for (std::uint32_t y = 0; y < keepRows; ++y)
        std::memcpy(newRow(pixels.data(), y), header.PixelRow(y), keepBytes);

    TChunkIHDR::Buffer alpha;
    if (hasAlpha) {
        alpha.reset(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(*alphaBytes, 1))));
        if (!alpha) throw EPNGOutMemory();
        // Area added by growing is opaque (255), while AllocateImage starts its alpha at zero.
        std::memset(alpha.get(), 255, *alphaBytes);
        const std::size_t keep = std::min(w, header.Width);
        for (std::uint32_t y = 0; y < keepRows; ++y)
            std::memcpy(alpha.get() + std::size_t(w) * y, header.AlphaRow(y), keep);
    }
    // The low-byte plane keeps its own layout: RowStride bytes a row, bottom-up.
    TChunkIHDR::Buffer low;
    if (hasLow) {
        low.reset(ZeroedBuffer(*pixelBytes));
        for (std::uint32_t y = 0; y < keepRows; ++y)
            std::memcpy(newRow(low.get(), y), header.LowByteRow(y), keepBytes);
    }

    // Swapped in only after every allocation succeeded; the old buffers are freed as they are
    // replaced.
    header.pixelRows_ = std::move(pixels);
    header.alphaPlane_ = std::move(alpha);
    header.lowBytePlane_ = std::move(low);
    header.rowStride_ = static_cast<std::int32_t>(stride);
    header.Width = w;
    header.Height = h;
    header.BitmapInfo.bmiHeader.biWidth = width;
    header.BitmapInfo.bmiHeader.biHeight = height;
}

namespace {
// Red goes into the low byte, then green and blue, the same order SetKeyColour unpacks.
TColor ColourOf(const platform::TRGBQuad& q) {
    return TColor{q.rgbRed} | (TColor{q.rgbGreen} << 8) | (TColor{q.rgbBlue} << 16);
}
} // namespace

// Returns 0 for a missing header, missing storage or a point outside the picture, the same value
// as black.
TColor TPNGObject::PixelColour(int x, int y) const {
    if (!HasHeaderChunk()) return 0;
    const TChunkIHDR& header = HeaderChunk();
    if (!header.HasStorage() || x < 0 || y < 0 || std::uint32_t(x) >= header.Width ||
        std::uint32_t(y) >= header.Height)
        return 0;
    const std::uint8_t* row = header.PixelRow(static_cast<std::uint32_t>(y));
    const unsigned bits = header.StoredBitsPerPixel();
    if (bits == 24) {
        const std::uint8_t* p = row + 3 * x;
        // 24-bit storage holds blue, green, red in that order.
        return TColor{p[2]} | (TColor{p[1]} << 8) | (TColor{p[0]} << 16);
    }
    // Indices of the packed storage, most significant bits first.
    const unsigned bitPos = static_cast<unsigned>(x) * bits;
    // With 4 bits and x = 3, bitPos is 12, so byte 1 is read with shift 0, which gives its low
    // nibble.
    const unsigned index = (row[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
    return ColourOf(header.BitmapInfo.bmiColors[index]);
}

// A 24-bit pixel is written directly; packed storage takes the colour table entry closest to the
// colour by squared RGB distance.
void TPNGObject::SetPixelColour(int x, int y, TColor colour) {
    if (!HasHeaderChunk()) return;
    TChunkIHDR& header = HeaderChunk();
    if (!header.HasStorage() || x < 0 || y < 0 || std::uint32_t(x) >= header.Width ||
        std::uint32_t(y) >= header.Height)
        return;
    std::uint8_t* row = header.PixelRow(static_cast<std::uint32_t>(y));
    const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    const unsigned bits = header.StoredBitsPerPixel();
    if (bits == 24) {
        std::uint8_t* p = row + 3 * x;
        p[0] = static_cast<std::uint8_t>(b);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(r);
        return;
    }
    // Entries from 1 up to what the stored bits can index, so entry 0 is always searched even when
    // biClrUsed is 0.
    const unsigned entries = std::min<unsigned>(
        std::max<unsigned>(header.BitmapInfo.bmiHeader.biClrUsed, 1), 1u << bits);
    unsigned best = 0;
    long bestDistance = -1;
    for (unsigned i = 0; i < entries; ++i) {
        const auto& q = header.BitmapInfo.bmiColors[i];
        long d = long(q.rgbRed - r) * (q.rgbRed - r) + long(q.rgbGreen - g) * (q.rgbGreen - g) +
                 long(q.rgbBlue - b) * (q.rgbBlue - b);
        // Strict less-than keeps the lowest index among equally close entries.
        if (bestDistance < 0 || d < bestDistance) bestDistance = d, best = i;
    }
    const unsigned bitPos = static_cast<unsigned>(x) * bits;
    const unsigned shift = 8 - bits - bitPos % 8;
    // With 2 bits and x = 5, bitPos is 10, shift is 4 and mask is 0x30, so only that pixel's two
    // bits in byte 1 change.
    const unsigned mask = ((1u << bits) - 1) << shift;
    std::uint8_t& byte = row[bitPos / 8];
    byte = static_cast<std::uint8_t>((byte & ~mask) | (best << shift));
}

} // namespace pngimage
