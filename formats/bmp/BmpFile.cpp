#include "BmpFile.h"

#include "platform/Errors.h"
#include "platform/Memory.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

namespace platform {

namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads `count` bytes; EReadError with `cause` when the file ends first.
void ReadOrEnd(TStream& s, void* buffer, std::size_t count, const char* cause) {
    if (count != 0 && s.Read(buffer, count) != count) throw EReadError(cause);
}

[[noreturn]] void Invalid(std::string cause) {
    throw EInvalidGraphic::Because(std::move(cause));
}

std::string SizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " × " + std::to_string(height);
}

struct Header {
    std::uint32_t size = 0;
    std::int64_t width = 0, height = 0;
    std::uint16_t planes = 0, bitCount = 0;
    std::uint32_t compression = kRgb, sizeImage = 0;
    std::int32_t xPels = 0, yPels = 0;
    std::uint32_t clrUsed = 0, clrImportant = 0;
    std::array<std::uint32_t, 3> masks{}; // red, green, blue
    bool os2 = false;
};

Header ReadHeader(TStream& s) {
    Header h;
    std::uint8_t b[124] = {};
    constexpr const char* kEndsInHeader = "Die BMP-Datei endet in ihrem Bildkopf";
    ReadOrEnd(s, b, 4, kEndsInHeader);
    h.size = U32(b);
    if (h.size == 12) {
        ReadOrEnd(s, b + 4, 8, kEndsInHeader);
        h.os2 = true;
        h.width = U16(b + 4);
        h.height = U16(b + 6);
        h.planes = U16(b + 8);
        h.bitCount = U16(b + 10);
        return h;
    }
    static constexpr std::uint32_t known[] = {16, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(known), std::end(known), h.size) == std::end(known))
        Invalid("Der Bildkopf der BMP-Datei hat eine unbekannte Länge (" + std::to_string(h.size) +
                " Bytes)");
    ReadOrEnd(s, b + 4, h.size - 4, kEndsInHeader); // the fields a short header lacks stay zero
    h.width = static_cast<std::int32_t>(U32(b + 4));
    h.height = static_cast<std::int32_t>(U32(b + 8));
    h.planes = U16(b + 12);
    h.bitCount = U16(b + 14);
    h.compression = U32(b + 16);
    h.sizeImage = U32(b + 20);
    h.xPels = static_cast<std::int32_t>(U32(b + 24));
    h.yPels = static_cast<std::int32_t>(U32(b + 28));
    h.clrUsed = U32(b + 32);
    h.clrImportant = U32(b + 36);
    if (h.size >= 52) h.masks = {U32(b + 40), U32(b + 44), U32(b + 48)};
    // OS/2 2.x headers (16 and 64 bytes) give 3 and 4 other meanings
    // (Huffman, 24-bit run lengths) that this reader does not know.
    if ((h.size == 16 || h.size == 64) && h.compression >= kBitFields)
        Invalid("Die BMP-Datei nutzt eine Kompression von OS/2, die nicht gelesen wird");
    return h;
}

bool MasksUsable(const std::array<std::uint32_t, 3>& masks, int bitCount) {
    const std::uint32_t limit = bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    std::uint32_t seen = 0;
    for (std::uint32_t m : masks) {
        if (m == 0 || (m & ~limit) || (m & seen)) return false;
        const std::uint32_t shifted = m >> std::countr_zero(m);
        if ((shifted & (shifted + 1)) != 0) return false; // not one run of bits
        seen |= m;
    }
    return true;
}

void Validate(const Header& h) {
    static constexpr int depths[] = {1, 4, 8, 16, 24, 32};
    if (h.planes != 1)
        Invalid("Die BMP-Datei gibt " + std::to_string(h.planes) + " Ebenen an statt einer");
    if (std::find(std::begin(depths), std::end(depths), h.bitCount) == std::end(depths))
        Invalid("Die BMP-Datei gibt " + std::to_string(h.bitCount) +
                " Bit je Bildpunkt an; gelesen werden 1, 4, 8, 16, 24 und 32");
    if (h.compression == 4 || h.compression == 5)
        Invalid("Die BMP-Datei enthält ein eingebettetes JPEG- oder PNG-Bild, das nicht gelesen "
                "wird");
    if (h.compression > kBitFields)
        Invalid("Die BMP-Datei nutzt eine unbekannte Kompression (" +
                std::to_string(h.compression) + ")");
    if ((h.compression == kRle8 && h.bitCount != 8) ||
        (h.compression == kRle4 && h.bitCount != 4) ||
        (h.compression == kBitFields && h.bitCount != 16 && h.bitCount != 32))
        Invalid("Die Kompression der BMP-Datei passt nicht zu ihren " + std::to_string(h.bitCount) +
                " Bit je Bildpunkt");
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
        Invalid("Die BMP-Datei gibt eine ungültige Bildgröße an (" + SizeText(h.width, h.height) +
                ")");
    if (h.height < 0 && (h.compression == kRle8 || h.compression == kRle4))
        Invalid("Eine lauflängenkodierte BMP-Datei gibt eine negative Höhe an");
}

TPixelFormat FormatOf(const Header& h) {
    switch (h.bitCount) {
    case 1:
        return TPixelFormat::pf1bit;
    case 4:
        return TPixelFormat::pf4bit;
    case 8:
        return TPixelFormat::pf8bit;
    case 16:
        return h.compression == kBitFields ? TPixelFormat::pf16bit : TPixelFormat::pf15bit;
    case 32:
        return TPixelFormat::pf32bit;
    default:
        return TPixelFormat::pf24bit;
    }
}

// 8- and 4-bit run-length data into a 24-bit bottom-up picture that starts
// black. Pixels past a row's width are dropped, their bytes consumed: some
// writers encode a row's padding as pixels. A run or a delta past the last
// row ends the decoding, as does data ending early (also without the end
// marker); the rest stays black. Every command consumes input, so the loop
// always ends.
void DecodeRunLengths(const std::uint8_t* p, std::size_t n, bool four,
                      const std::vector<TRGBQuad>& table, TBitmap& bmp) {
    const std::int64_t w = bmp.Width(), h = bmp.Height();
    std::int64_t x = 0, y = 0; // y counts from the bottom row; x may pass the width
    auto colour = [&](unsigned index) { return index < table.size() ? table[index] : TRGBQuad{}; };
    // Of `count` pixels from x on, how many lie inside the row.
    auto inside = [&](std::int64_t count) { return std::clamp<std::int64_t>(w - x, 0, count); };
    auto row = [&] { return bmp.ScanLine(static_cast<int>(h - 1 - y)) + 3 * x; };
    auto put = [](std::uint8_t* out, const TRGBQuad& q) {
        out[0] = q.rgbBlue;
        out[1] = q.rgbGreen;
        out[2] = q.rgbRed;
    };
    std::size_t i = 0;
    while (i + 1 < n) {
        const unsigned first = p[i], second = p[i + 1];
        i += 2;
        if (first > 0) { // a run of one index, or of two alternating nibbles
            if (y >= h) return;
            const TRGBQuad a = colour(four ? second >> 4 : second),
                           b = colour(four ? second & 0x0F : second);
            if (const std::int64_t count = inside(first); count > 0) {
                std::uint8_t* out = row();
                for (std::int64_t k = 0; k < count; ++k)
                    put(out + 3 * k, (k & 1) ? b : a);
            }
            x += first;
            continue;
        }
        switch (second) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1:
            return; // end of bitmap
        case 2:     // delta
            if (i + 1 >= n) return;
            x += p[i];
            y += p[i + 1];
            i += 2;
            if (y >= h) return;
            break;
        default: { // absolute run of `second` indices, padded to a 16-bit boundary
            if (y >= h) return;
            const std::size_t bytes = four ? (second + 1) / 2 : second;
            const std::size_t have = std::min(bytes, n - i);
            const std::int64_t present =
                four ? std::min<std::int64_t>(second, static_cast<std::int64_t>(have) * 2)
                     : static_cast<std::int64_t>(have);
            if (const std::int64_t count = inside(present); count > 0) {
                std::uint8_t* out = row();
                for (std::int64_t k = 0; k < count; ++k) {
                    const std::uint8_t byte = p[i + static_cast<std::size_t>(four ? k / 2 : k)];
                    put(out + 3 * k, colour(four ? ((k & 1) ? byte & 0x0F : byte >> 4) : byte));
                }
            }
            x += second;
            i += bytes + (bytes & 1);
            if (have < bytes) return;
        }
        }
    }
}

std::uint8_t BlackFill(const TBitmap& bmp) {
    if (bmp.BitsPerPixel() > 8) return 0;
    unsigned black = NearestColourIndex(bmp.ColorTable(), 0, 0, 0);
    return static_cast<std::uint8_t>(bmp.BitsPerPixel() == 1   ? (black ? 0xFF : 0)
                                     : bmp.BitsPerPixel() == 4 ? black * 0x11
                                                               : black);
}

// The first row in memory: the bottom one unless top-down.
std::uint8_t* BufferStart(TBitmap& bmp) {
    return bmp.ScanLine(bmp.TopDown() ? 0 : bmp.Height() - 1);
}

// The file header and the information header, checked.
Header ReadHeaders(TStream& s) {
    std::uint8_t fileHeader[14];
    ReadOrEnd(s, fileHeader, sizeof fileHeader,
              "Die Datei ist kürzer als die 14 Bytes des Dateikopfs einer BMP-Datei");
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
        Invalid("Die Datei ist keine BMP-Datei: sie beginnt nicht mit \"BM\"");
    Header h = ReadHeader(s);
    Validate(h);
    return h;
}

// Enough for the longest headers: 14 + 124 bytes.
constexpr std::size_t kHeadersAtMost = 256;

// Above this much pixel storage a file must hold at least 1/1024 of it after
// the colour table. Short data may load black, but a few bytes must not cost
// gigabytes.
constexpr std::uint64_t kSparseFloor = std::uint64_t{64} << 20;

} // namespace

TBitmap ReadBmp(TStream& s, const TBmpSizeCheck& check) {
    TBitmap bmp;
    const std::uint64_t start = s.Position();
    if (s.Size() <= start) return bmp;

    Header h = ReadHeaders(s);
    const std::int64_t height = h.height < 0 ? -h.height : h.height;
    if (check) check(static_cast<int>(h.width), static_cast<int>(height));

    const bool compressed = h.compression == kRle8 || h.compression == kRle4;
    if (h.compression == kBitFields) {
        if (h.size == 40) {
            std::uint8_t m[12];
            ReadOrEnd(s, m, sizeof m, "Die BMP-Datei endet in ihren Farbmasken");
            h.masks = {U32(m), U32(m + 4), U32(m + 8)};
        }
        const bool allZero = h.masks == std::array<std::uint32_t, 3>{};
        if (!allZero && !MasksUsable(h.masks, h.bitCount))
            Invalid("Die Farbmasken der BMP-Datei sind ungültig");
    }

    // The table as long as the header says, checked against the file before
    // anything is allocated. Kept are the entries an indexed picture's pixels
    // can name, for more bits the 256 that writing ever gives back.
    const std::uint64_t colours = h.clrUsed         ? h.clrUsed
                                  : h.bitCount <= 8 ? std::uint64_t{1} << h.bitCount
                                                    : 0;
    const std::uint64_t entrySize = h.os2 ? 3 : 4;
    const std::uint64_t tableBytes = colours * entrySize;
    constexpr const char* kEndsInTable = "Die BMP-Datei endet in ihrer Farbtabelle";
    if (tableBytes > UINT32_MAX) // no BMP file is that long
        Invalid("Die Farbtabelle der BMP-Datei ist länger, als eine BMP-Datei sein kann");
    if (tableBytes > s.Size() - s.Position()) throw EReadError(kEndsInTable);
    const std::size_t kept = static_cast<std::size_t>(
        std::min<std::uint64_t>(colours, h.bitCount <= 8 ? std::uint64_t{1} << h.bitCount : 256));
    std::vector<std::uint8_t> rawTable(kept * entrySize);
    ReadOrEnd(s, rawTable.data(), rawTable.size(), kEndsInTable);
    s.Seek(s.Position() + (tableBytes - rawTable.size()));
    std::vector<TRGBQuad> table(kept);
    for (std::size_t k = 0; k < kept; ++k)
        table[k] = {rawTable[k * entrySize], rawTable[k * entrySize + 1],
                    rawTable[k * entrySize + 2], 0};

    const auto rowBytes = RowBytes(static_cast<std::uint64_t>(h.width), h.bitCount);
    const auto expected =
        rowBytes ? CheckedMul(*rowBytes, static_cast<std::uint64_t>(height)) : std::nullopt;
    const std::uint64_t left = s.Size() - s.Position();
    std::uint64_t dataSize =
        (h.compression == kRgb || h.sizeImage == 0) ? expected.value_or(UINT64_MAX) : h.sizeImage;
    dataSize = std::min(dataSize, left);

    // Compressed pictures are decoded into the screen's format: 24 bits.
    const auto storage =
        compressed
            ? CheckedMul(RowBytes(static_cast<std::uint64_t>(h.width), 24).value_or(UINT64_MAX),
                         static_cast<std::uint64_t>(height))
            : expected;
    // A compressed file is also copied whole.
    if (compressed)
        RequireBuffersFit({storage, s.Size() - start});
    else
        RequireBuffersFit({storage});
    if (*storage > kSparseFloor && left < (*storage + 1023) / 1024)
        Invalid("Die BMP-Datei ist viel zu kurz für ihre Bildgröße (" + SizeText(h.width, height) +
                ")");

    if (compressed) {
        bmp.SetSize(static_cast<int>(h.width), static_cast<int>(height));
        std::fill(BufferStart(bmp), BufferStart(bmp) + bmp.Bits().size(), 0);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(dataSize));
        s.ReadBuffer(data.data(), data.size());
        DecodeRunLengths(data.data(), data.size(), h.compression == kRle4, table, bmp);

        auto file =
            std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(s.Size() - start));
        s.Seek(start);
        s.ReadBuffer(file->data(), file->size());
        bmp.SetCompressedFile(std::move(file));
    } else {
        bmp.SetPixelFormat(FormatOf(h));
        bmp.ColorTable() = std::move(table);
        if (h.compression == kBitFields && h.masks != std::array<std::uint32_t, 3>{}) {
            bmp.RedMask = h.masks[0];
            bmp.GreenMask = h.masks[1];
            bmp.BlueMask = h.masks[2];
        }
        bmp.SetTopDown(h.height < 0);
        bmp.SetSize(static_cast<int>(h.width), static_cast<int>(height));
        // The rows are stored in the file's order: the buffer takes them as they come.
        std::uint8_t* bits = BufferStart(bmp);
        const std::size_t got = s.Read(
            bits, static_cast<std::size_t>(std::min<std::uint64_t>(dataSize, bmp.Bits().size())));
        std::fill(bits + got, bits + bmp.Bits().size(), BlackFill(bmp));
    }
    bmp.FileFields.XPelsPerMeter = h.xPels;
    bmp.FileFields.YPelsPerMeter = h.yPels;
    bmp.FileFields.ClrImportant = h.clrImportant;
    bmp.FileFields.Os2 = h.os2 && !compressed;
    bmp.FileFields.BitFields = h.compression == kBitFields;
    return bmp;
}

namespace {

class LittleEndianWriter {
public:
    void U16(std::uint32_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Byte(std::uint8_t v) { bytes_.push_back(v); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Header and colour table of the OS/2 form; false when the picture no longer fits it.
// `bmp` gives the format, colour table and file fields, `height` the rows.
bool WriteOs2Headers(const TBitmap& bmp, int height, std::uint64_t pixelBytes,
                     LittleEndianWriter& w) {
    if (bmp.Width() > 0xFFFF || height > 0xFFFF || bmp.TopDown()) return false;
    const int bpp = bmp.BitsPerPixel();
    const std::size_t entries = bpp <= 8 ? std::size_t{1} << bpp : 0;
    const std::uint64_t offset = 14 + 12 + 3 * entries;
    w.Byte('B');
    w.Byte('M');
    w.U32(static_cast<std::uint32_t>(offset + pixelBytes));
    w.U32(0);
    w.U32(static_cast<std::uint32_t>(offset));
    w.U32(12);
    w.U16(static_cast<std::uint32_t>(bmp.Width()));
    w.U16(static_cast<std::uint32_t>(height));
    w.U16(1);
    w.U16(static_cast<std::uint32_t>(bpp));
    for (std::size_t k = 0; k < entries; ++k) {
        TRGBQuad q = k < bmp.ColorTable().size() ? bmp.ColorTable()[k] : TRGBQuad{};
        w.Byte(q.rgbBlue);
        w.Byte(q.rgbGreen);
        w.Byte(q.rgbRed);
    }
    return true;
}

void WriteWindowsHeaders(const TBitmap& bmp, int height, std::uint64_t pixelBytes,
                         LittleEndianWriter& w) {
    const int bpp = bmp.BitsPerPixel();
    const bool masks = (bpp == 16 || bpp == 32) &&
                       (bmp.FileFields.BitFields || bmp.PixelFormat() == TPixelFormat::pf16bit);
    std::vector<TRGBQuad> table(
        bmp.ColorTable().begin(),
        bmp.ColorTable().begin() +
            static_cast<std::ptrdiff_t>(std::min<std::size_t>(bmp.ColorTable().size(), 256)));
    if (table.empty() && bpp <= 8) table.resize(std::size_t{1} << bpp); // a table must be there
    const std::uint64_t headerSize = 40 + (masks ? 12 : 0) + 4 * table.size();
    w.Byte('B');
    w.Byte('M');
    w.U32(static_cast<std::uint32_t>(14 + headerSize + pixelBytes));
    w.U32(0);
    w.U32(static_cast<std::uint32_t>(14 + headerSize));
    w.U32(40);
    w.U32(static_cast<std::uint32_t>(bmp.Width()));
    w.U32(static_cast<std::uint32_t>(bmp.TopDown() ? -height : height));
    w.U16(1);
    w.U16(static_cast<std::uint32_t>(bpp));
    w.U32(masks ? kBitFields : kRgb);
    w.U32(static_cast<std::uint32_t>(pixelBytes));
    w.U32(static_cast<std::uint32_t>(bmp.FileFields.XPelsPerMeter));
    w.U32(static_cast<std::uint32_t>(bmp.FileFields.YPelsPerMeter));
    w.U32(static_cast<std::uint32_t>(table.size()));
    w.U32(bmp.FileFields.ClrImportant);
    if (masks) {
        std::uint32_t r = bmp.RedMask, g = bmp.GreenMask, b = bmp.BlueMask;
        if ((r | g | b) == 0) {
            if (bpp == 16)
                r = 0xF800, g = 0x07E0, b = 0x001F;
            else
                r = 0xFF0000, g = 0xFF00, b = 0xFF;
        }
        w.U32(r);
        w.U32(g);
        w.U32(b);
    }
    for (const TRGBQuad& q : table) {
        w.Byte(q.rgbBlue);
        w.Byte(q.rgbGreen);
        w.Byte(q.rgbRed);
        w.Byte(0);
    }
}

// The headers (and colour table) of a file holding `bmp`'s format with
// `height` rows of `pixelBytes` in all.
std::vector<std::uint8_t> HeaderBytes(const TBitmap& bmp, int height, std::uint64_t pixelBytes) {
    // Offsets and sizes are 32-bit fields; the memory limit keeps pictures below.
    if (pixelBytes > UINT32_MAX - 2048) Invalid("Das Bild ist zu groß für eine BMP-Datei");
    LittleEndianWriter w;
    if (!bmp.FileFields.Os2 || !WriteOs2Headers(bmp, height, pixelBytes, w))
        WriteWindowsHeaders(bmp, height, pixelBytes, w);
    return w.Bytes();
}

} // namespace

void WriteBmp(const TBitmap& bmp, TStream& s) {
    if (const auto& file = bmp.CompressedFile()) {
        s.WriteBuffer(file->data(), file->size());
        return;
    }
    if (bmp.Empty()) return;
    const std::uint64_t pixelBytes = bmp.Bits().size();
    const std::vector<std::uint8_t> headers = HeaderBytes(bmp, bmp.Height(), pixelBytes);
    s.WriteBuffer(headers.data(), headers.size());
    s.WriteBuffer(bmp.Bits().data(), bmp.Bits().size());
}

TBmpRowWriter::TBmpRowWriter(TStream& out, const TBitmap& layout, int height)
    : out_(out), height_(height), stride_(layout.RowStride()) {
    if (layout.Empty() || height <= 0 || layout.TopDown() || layout.CompressedFile())
        throw EInvalidGraphic();
    const auto pixelBytes = CheckedMul(stride_, static_cast<std::uint64_t>(height));
    if (!pixelBytes) throw EInvalidGraphic();
    const std::vector<std::uint8_t> headers = HeaderBytes(layout, height, *pixelBytes);
    pixelsAt_ = out_.Position() + headers.size();
    out_.WriteBuffer(headers.data(), headers.size());
}

void TBmpRowWriter::WriteBand(const TBitmap& band, int firstRow) {
    if (band.Empty() || band.TopDown() || band.RowStride() != stride_ || firstRow < 0 ||
        band.Height() > height_ - firstRow)
        throw EInvalidGraphic();
    // The band's rows lie bottom-up like the file's: one piece of the file.
    const std::uint64_t bottom = static_cast<std::uint64_t>(height_ - firstRow - band.Height());
    out_.Seek(pixelsAt_ + bottom * stride_);
    out_.WriteBuffer(band.Bits().data(), band.Bits().size());
    rowsWritten_ += static_cast<std::uint64_t>(band.Height());
}

void TBmpRowWriter::Finish() {
    // Every row once: anything else would leave zeros in the file.
    if (rowsWritten_ != static_cast<std::uint64_t>(height_)) throw EInvalidGraphic();
    out_.Seek(pixelsAt_ + stride_ * static_cast<std::uint64_t>(height_));
}

void TBitmap::LoadFromStream(TStream& stream) {
    *this = ReadBmp(stream);
}

void TBitmap::SaveToStream(TStream& stream) const {
    WriteBmp(*this, stream);
}

EmbeddedProfile BmpIccProfile(std::span<const std::uint8_t> file) {
    constexpr std::size_t kInfo = 14;               // the file header before the information header
    constexpr std::uint32_t kEmbedded = 0x4D424544; // "MBED"
    if (file.size() < kInfo + 124 || U32(file.data() + kInfo) != 124 ||
        U32(file.data() + kInfo + 56) != kEmbedded)
        return {};
    // Counted from the start of the information header.
    const std::uint64_t offset = kInfo + std::uint64_t{U32(file.data() + kInfo + 112)};
    const std::uint64_t size = U32(file.data() + kInfo + 116);
    if (size == 0 || offset > file.size() || size > file.size() - offset) return {{}, true};
    if (size > kMaxProfileBytes) return {{}, true};
    const auto start = file.begin() + static_cast<std::ptrdiff_t>(offset);
    return {{start, start + static_cast<std::ptrdiff_t>(size)}, false};
}

TBitmap ReadBmpFile(const std::string& path, const TBmpSizeCheck& check, EmbeddedProfile* profile) {
    if (check) {
        // The headers alone first: a picture the caller cannot take is
        // refused before the whole file is read. A file shorter than that
        // is read whole here, so any error is the one the full read gives.
        // Without them (a pipe, say), the reading below checks.
        const std::vector<std::uint8_t> head = ReadFileStart(path, kHeadersAtMost);
        if (!head.empty()) {
            TBytesStream s(head);
            const Header h = ReadHeaders(s);
            check(static_cast<int>(h.width), static_cast<int>(h.height < 0 ? -h.height : h.height));
        }
    }
    std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    TBytesStream stream(bytes);
    TBitmap bitmap = ReadBmp(stream, check);
    if (profile) *profile = BmpIccProfile(bytes);
    return bitmap;
}

void TBitmap::LoadFromFile(const std::string& path) {
    *this = ReadBmpFile(path);
}

void TBitmap::SaveToFile(const std::string& path) const {
    TFileCreateStream out(path);
    SaveToStream(out);
    out.Commit();
}

} // namespace platform
