/*
 * Tests the BMP reader and writer through in-memory streams. Files are assembled from BmpLayout
 * descriptions by Build, decoded by ReadBmp, and compared row by row as RGB bytes. They are then
 * written back by WriteBmp, whose header fields are checked at fixed byte offsets of the standard
 * BMP layout. Malformed headers are matched to the exception class they raise, while short data,
 * run-length commands overrunning a row or the picture, size limits and oversized colour tables
 * must decode to defined pixels. The last test reads randomly damaged suite files, each of which
 * must either load and write back or raise a platform error.
 */
#include "BmpBuilder.h"
#include "TestData.h"

#include "formats/bmp/BmpFile.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace platform;
using namespace testsupport;

namespace {

// Little-endian read, as BMP stores its fields. The top byte is widened first so that shifting it
// by 24 cannot overflow a signed int.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TBitmap Read(const Bytes& bytes) {
    TBytesStream s(bytes);
    return ReadBmp(s);
}

Bytes Write(const TBitmap& bmp) {
    TMemoryStream out;
    WriteBmp(bmp, out);
    return out.Bytes();
}

// ReadRowBGR fills blue, green, red per pixel; each triple is reversed so that expected values
// read as red, green, blue.
std::vector<std::uint8_t> Rgb(const TBitmap& b, int y) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(b.Width()) * 3), rgb;
    b.ReadRowBGR(y, bgr.data());
    for (std::size_t i = 0; i < bgr.size(); i += 3)
        rgb.insert(rgb.end(), {bgr[i + 2], bgr[i + 1], bgr[i]});
    return rgb;
}

// Four greys as 0xRRGGBB, indices 0 to 3 running from black to white.
const std::vector<std::uint32_t> kGrey4 = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};

} // namespace

TEST(BmpRead, RefusesMalformedFilesWithTheirErrors) {
    // Each kind stands for one exception class caught below. An exception of any other class
    // leaves the loop and fails the test.
    enum Error { Invalid, ReadError, OutOfResources };
    // A 4 × 1 RLE8 picture with the grey table, the base for the cases that need run-length data.
    BmpLayout rle8{
        .width = 4, .height = 1, .bpp = 8, .compression = 1, .clrUsed = 4, .table = kGrey4};
    struct Case {
        const char* name;
        std::function<void(BmpLayout&)> change;
        Error error;
    } cases[] = {
        {"planes-2", [](BmpLayout& s) { s.planes = 2; }, Invalid},
        {"bpp-2", [](BmpLayout& s) { s.bpp = 2; }, Invalid},
        {"bpp-0", [](BmpLayout& s) { s.bpp = 0; }, Invalid},
        {"compression-jpeg", [](BmpLayout& s) { s.compression = 4; }, Invalid},
        {"compression-png", [](BmpLayout& s) { s.compression = 5; }, Invalid},
        {"compression-alpha-bitfields", [](BmpLayout& s) { s.compression = 6; }, Invalid},
        {"rle8-at-24-bits", [](BmpLayout& s) { s.compression = 1; }, Invalid},
        {"rle4-at-8-bits", [](BmpLayout& s) { s.bpp = 8, s.compression = 2; }, Invalid},
        {"masks-at-24-bits",
         [](BmpLayout& s) {
             s.compression = 3, s.masks = {0xFF0000, 0xFF00, 0xFF};
         },
         Invalid},
        {"masks-one-zero",
         [](BmpLayout& s) {
             // A zero mask leaves green without any bits.
             s.bpp = 32, s.compression = 3, s.masks = {0xFF0000, 0, 0xFF};
         },
         Invalid},
        {"masks-overlapping",
         [](BmpLayout& s) {
             // Green overlaps red in bits 16 to 23.
             s.bpp = 32, s.compression = 3, s.masks = {0xFF0000, 0xFFFF00, 0xFF};
         },
         Invalid},
        {"masks-with-gaps",
         [](BmpLayout& s) {
             // 0xF0F000 has a gap between its two groups of set bits.
             s.bpp = 32, s.compression = 3, s.masks = {0xF0F000, 0xF00, 0xFF};
         },
         Invalid},
        {"masks-past-16-bits",
         [](BmpLayout& s) {
             // 0xF8000 reaches bit 19, beyond the 16 bits a pixel holds.
             s.bpp = 16, s.compression = 3, s.masks = {0xF8000, 0x7E0, 0x1F};
         },
         Invalid},
        {"width-zero", [](BmpLayout& s) { s.width = 0; }, Invalid},
        {"width-negative", [](BmpLayout& s) { s.width = -5; }, Invalid},
        {"height-zero", [](BmpLayout& s) { s.height = 0; }, Invalid},
        {"height-most-negative", [](BmpLayout& s) { s.height = INT32_MIN; }, Invalid},
        {"colours-past-file", [](BmpLayout& s) { s.bpp = 8, s.clrUsed = 257; }, ReadError},
        {"colours-4g", [](BmpLayout& s) { s.bpp = 8, s.clrUsed = 0xFFFFFFFF; }, Invalid},
        {"colours-beyond-any-file", [](BmpLayout& s) { s.clrUsed = 0x40000000; }, Invalid},
        {"header-size-20", [](BmpLayout& s) { s.headerSize = 20; }, Invalid},
        {"header-size-huge", [](BmpLayout& s) { s.headerSize = 0xFFFFFFF0; }, Invalid},
        {"os2-v2-huffman", [](BmpLayout& s) { s.headerSize = 64, s.bpp = 1, s.compression = 3; },
         Invalid},
        {"rle-top-down", [&](BmpLayout& s) { s = rle8, s.height = -1; }, Invalid},
        {"ends-in-colour-table", [](BmpLayout& s) { s.bpp = 8, s.clrUsed = 200, s.table = kGrey4; },
         ReadError},
        {"ends-in-masks", [](BmpLayout& s) { s.bpp = 16, s.compression = 3; }, ReadError},
        {"huge-picture", [](BmpLayout& s) { s.width = 1 << 30, s.height = 1 << 30; },
         OutOfResources},
        {"huge-top-down-picture", [](BmpLayout& s) { s.width = 4, s.height = -(1 << 30); },
         OutOfResources},
        {"huge-rle-picture", [&](BmpLayout& s) { s = rle8, s.width = 1 << 30, s.height = 1 << 30; },
         OutOfResources},
    };
    // Each case starts from a default layout and changes only what its lambda sets.
    for (const Case& c : cases) {
        BmpLayout s;
        c.change(s);
        const Bytes bytes = Build(s);
        try {
            Read(bytes);
            // Reaching this line means the malformed file was accepted.
            ADD_FAILURE() << c.name << ": read";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(c.error, Invalid) << c.name;
            // Every invalid case must carry the same message text.
            EXPECT_STREQ(e.what(), "Bitmap ist ungültig");
        } catch (const EReadError&) {
            EXPECT_EQ(c.error, ReadError) << c.name;
        } catch (const EOutOfResources&) {
            EXPECT_EQ(c.error, OutOfResources) << c.name;
        }
    }
    // Not "BM"; ends inside the file header or the information header.
    Bytes good = Build(BmpLayout{.data = Bytes(16, 0)});
    Bytes ba = good;
    ba[0] = 'B', ba[1] = 'A';
    EXPECT_THROW(Read(ba), EInvalidGraphic);
    // Cuts at 1 and 13 end within the 14-byte file header, the others after it. Each such
    // truncated file must raise EReadError, not EInvalidGraphic.
    for (std::size_t cut : {1, 13, 16, 30, 53})
        EXPECT_THROW(Read(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))),
                     EReadError)
            << cut;
}

TEST(BmpRead, ShortDataZeroLengthAndHeaderVariants) {
    // Zero length: an empty picture.
    EXPECT_TRUE(Read({}).Empty());

    // Missing pixel data leaves the rest black, also in a table without black first.
    TBitmap shortRows = Read(Build(BmpLayout{.width = 2, .height = 2, .data = {1, 2, 3, 4, 5}}));
    // Rows are stored bottom-up, so the five bytes fill row 1. Pixel 0 takes B=1, G=2, R=3; pixel
    // 1 takes B=4, G=5 and a missing red that reads as 0. Row 0 gets no data at all.
    EXPECT_EQ(Rgb(shortRows, 1), (std::vector<std::uint8_t>{3, 2, 1, 0, 5, 4}));
    EXPECT_EQ(Rgb(shortRows, 0), (std::vector<std::uint8_t>(6, 0)));
    TBitmap shortIndexed = Read(Build(BmpLayout{.width = 4,
                                                .height = 1,
                                                .bpp = 8,
                                                .clrUsed = 4,
                                                .table = {0xFFFFFF, 0xAAAAAA, 0x000000, 0x555555},
                                                .data = {1}}));
    // Index 1 maps to 0xAAAAAA. The three pixels without data come out black, even though index 0
    // is white.
    EXPECT_EQ(Rgb(shortIndexed, 0),
              (std::vector<std::uint8_t>{0xAA, 0xAA, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Header sizes of other writers: 16 and 64 (OS/2 2.x), 52 and 56 (masks inside).
    const Bytes pixels = {1, 2, 3, 0, 0, 0, 0, 0};
    for (std::uint32_t size : {16u, 64u}) {
        TBitmap b =
            Read(Build(BmpLayout{.headerSize = size, .width = 2, .height = 1, .data = pixels}));
        EXPECT_EQ(Rgb(b, 0), (std::vector<std::uint8_t>{3, 2, 1, 0, 0, 0})) << size;
        // Offset 14 holds the size of the written information header.
        EXPECT_EQ(Get32(Write(b), 14), 40u); // written as a Windows file
    }
    for (std::uint32_t size : {52u, 56u}) {
        TBitmap b = Read(Build(BmpLayout{.headerSize = size,
                                         .width = 1,
                                         .height = 1,
                                         .bpp = 16,
                                         .compression = 3,
                                         .masks = {0x001F, 0x07E0, 0xF800},
                                         .data = {0x1F, 0x00, 0, 0}}));
        // The red mask is the low five bits, and 0x001F sets all of them. The value 31 comes out
        // as 248, its five bits shifted up by three.
        EXPECT_EQ(Rgb(b, 0), (std::vector<std::uint8_t>{248, 0, 0})) << size;
    }
}

TEST(BmpRead, RunLengthCommands) {
    // 4 x 3, rows bottom-up: a run, end of line, absolute run, delta, end of bitmap.
    BmpLayout s{.width = 4, .height = 3, .bpp = 8, .compression = 1, .clrUsed = 4, .table = kGrey4};
    // Commands in order: a run of 2 × index 3; end of line; an absolute run of 3 (1, 2, 1) with
    // its pad byte; end of line; a delta of one to the right; a run of 1 × index 1; end of bitmap.
    // The trailing 9, 9 come after the end and are not decoded.
    s.data = {2, 3, 0, 0, 0, 3, 1, 2, 1, 0, 0, 0, 0, 2, 1, 0, 1, 1, 0, 1, 9, 9};
    // sizeImage covers every data byte, so the file holds the trailing bytes as well.
    s.sizeImage = static_cast<std::uint32_t>(s.data.size());
    Bytes file = Build(s);
    TBitmap b = Read(file);
    // Run-length pictures are decoded to 24 bits per pixel.
    EXPECT_EQ(b.BitsPerPixel(), 24);
    const std::uint8_t W = 255, L = 0x55, D = 0xAA;
    EXPECT_EQ(Rgb(b, 2), (std::vector<std::uint8_t>{W, W, W, W, W, W, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Rgb(b, 1), (std::vector<std::uint8_t>{L, L, L, D, D, D, L, L, L, 0, 0, 0}));
    EXPECT_EQ(Rgb(b, 0), (std::vector<std::uint8_t>{0, 0, 0, L, L, L, 0, 0, 0, 0, 0, 0}));
    // Writing an unchanged RLE picture reproduces the file byte for byte, trailing bytes included.
    EXPECT_EQ(Write(b), file); // the file's own bytes go back

    // 4 bits: alternating nibbles; without an end marker the rest stays black.
    BmpLayout four{.width = 3,
                   .height = 2,
                   .bpp = 4,
                   .compression = 2,
                   .clrUsed = 4,
                   .table = kGrey4,
                   .data = {3, 0x31}};
    // One run of 3 with byte 0x31 alternates its nibbles, giving indices 3, 1, 3 on the bottom
    // row; the top row gets no command.
    TBitmap f = Read(Build(four));
    EXPECT_EQ(Rgb(f, 1), (std::vector<std::uint8_t>{W, W, W, L, L, L, W, W, W}));
    EXPECT_EQ(Rgb(f, 0), (std::vector<std::uint8_t>(9, 0)));

    // Drawing on the picture drops the file's bytes.
    b.Canvas().FillRect(TRect{0, 0, 1, 1}, 0);
    // Offset 30 is the compression field; 0 means the picture is now written uncompressed.
    EXPECT_EQ(Get32(Write(b), 30), 0u);
}

TEST(BmpRead, RunLengthRowsPastTheirWidthOrThePicture) {
    // Index 0 is not black, so pixels the data never reaches ('.') show.
    const std::vector<std::uint32_t> table = {0x102030, 0x555555, 0xAAAAAA, 0xFFFFFF};
    struct Case {
        const char* name;
        int width, height, bpp;
        Bytes data;
        std::vector<std::string> rows; // top row first; a digit is an index
    } cases[] = {
        // Writers that encode a row's padding as pixels: the rest of the run
        // is dropped, its bytes consumed, the next command read as one.
        {"run-past-width", 4, 1, 8, {5, 1, 0, 1}, {"1111"}},
        {"absolute-past-width", 4, 1, 8, {0, 6, 1, 2, 3, 1, 2, 3, 0, 1}, {"1231"}},
        {"odd-absolute-past-width", 3, 2, 8, {0, 5, 1, 2, 3, 1, 2, 0, 2, 3, 0, 1}, {"...", "123"}},
        {"runs-past-width-until-end-of-line",
         4,
         2,
         8,
         {3, 1, 3, 2, 1, 3, 0, 0, 2, 3, 0, 1},
         {"33..", "1112"}},
        {"delta-past-width", 4, 2, 8, {0, 2, 9, 0, 2, 3, 0, 0, 2, 2, 0, 1}, {"22..", "...."}},
        // A run past the bottom row must not reach the row above, nor one
        // past the top row the memory after the picture.
        {"run-past-width-below-an-undrawn-row", 4, 2, 8, {5, 1, 0, 0, 0, 1}, {"....", "1111"}},
        {"run-past-width-on-the-top-row", 4, 2, 8, {0, 0, 5, 1, 0, 0, 0, 1}, {"1111", "...."}},
        {"rle4-run-past-width", 3, 1, 4, {5, 0x12, 0, 1}, {"121"}},
        {"rle4-absolute-past-width", 3, 1, 4, {0, 5, 0x12, 0x31, 0x20, 0, 0, 1}, {"123"}},
        // Past the last row the decoding ends; what was drawn stays.
        {"run-past-last-row", 2, 2, 8, {2, 1, 0, 0, 2, 2, 0, 0, 2, 3, 0, 1}, {"22", "11"}},
        {"absolute-past-last-row", 2, 1, 8, {0, 0, 0, 3, 1, 2, 3, 0}, {".."}},
        {"delta-past-last-row", 2, 2, 8, {1, 1, 0, 2, 0, 5, 2, 2}, {"..", "1."}},
        {"delta-to-last-row-then-run", 2, 2, 8, {0, 2, 1, 1, 1, 3, 0, 1}, {".3", ".."}},
    };
    for (const Case& c : cases) {
        // The bit depth picks the compression: 1 for RLE8, 2 for RLE4. sizeImage is the data's own
        // length.
        BmpLayout s{.width = c.width,
                    .height = c.height,
                    .bpp = static_cast<std::uint16_t>(c.bpp),
                    .compression = c.bpp == 8 ? 1u : 2u,
                    .sizeImage = static_cast<std::uint32_t>(c.data.size()),
                    .clrUsed = 4,
                    .table = table,
                    .data = c.data};
        TBitmap b;
        try {
            b = Read(Build(s));
        } catch (const Exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
            continue;
        }
        for (int y = 0; y < c.height; ++y) {
            std::vector<std::uint8_t> expected;
            for (char p : c.rows[static_cast<std::size_t>(y)]) {
                // A digit picks its table entry and '.' expects 0, which is black; each pixel adds
                // three bytes, red first.
                const std::uint32_t q = p == '.' ? 0 : table[static_cast<std::size_t>(p - '0')];
                expected.insert(expected.end(),
                                {std::uint8_t(q >> 16), std::uint8_t(q >> 8), std::uint8_t(q)});
            }
            EXPECT_EQ(Rgb(b, y), expected) << c.name << " row " << y;
        }
    }
}

TEST(BmpRead, PicturesFarLargerThanTheirFilesAreRefused) {
    // Above 64 MiB of pixels, the file must hold at least 1/1024 of them
    // after the colour table. 4736 x 4736 x 3 bytes is 65712 KiB.
    auto rle8 = [](std::int32_t w, std::int32_t h, Bytes data) {
        // Two-entry table, so the run-length data starts eight bytes after the information header.
        return BmpLayout{.width = w,
                         .height = h,
                         .bpp = 8,
                         .compression = 1,
                         .clrUsed = 2,
                         .table = {0, 0xFFFFFF},
                         .data = std::move(data)};
    };
    // Zero bytes pair into end-of-line commands; for example, 65712 bytes make 32856 of them.
    auto endsOfLine = [](std::size_t bytes) { return Bytes(bytes, 0); };
    struct Case {
        const char* name;
        BmpLayout layout;
        bool loads;
    } cases[] = {
        {"truncated-at-1/1024", {.width = 4736, .height = 4736, .data = Bytes(65712, 9)}, true},
        {"one-byte-less", {.width = 4736, .height = 4736, .data = Bytes(65711, 9)}, false},
        {"48-mib-without-data", {.width = 4096, .height = 4096}, true},
        {"16384-squared-without-data", {.width = 16384, .height = 16384}, false},
        {"65535-squared-1-bit",
         {.width = 65535, .height = 65535, .bpp = 1, .table = {0, 0xFFFFFF}},
         false},
        {"top-down", {.width = 16384, .height = -16384, .data = Bytes(1000, 1)}, false},
        {"rle8-at-1/1024", rle8(4736, 4736, endsOfLine(65712)), true},
        {"rle8-9k-of-ends-of-line", rle8(16384, 16384, endsOfLine(9216)), false},
        {"rle8-deltas", rle8(16384, 16384, Bytes{0, 2, 255, 255, 0, 2, 255, 255, 0, 1}), false},
    };
    // 4096² × 3 bytes is 48 MiB, under the limit, so that picture loads without data. 16384² × 3
    // is 768 MiB, whose 1/1024 is 786432 bytes, far more than any of these cases supplies.
    for (const Case& c : cases) {
        const Bytes file = Build(c.layout);
        try {
            const TBitmap b = Read(file);
            EXPECT_TRUE(c.loads) << c.name << " loaded";
            // A loaded picture keeps its declared width.
            EXPECT_EQ(b.Width(), c.layout.width) << c.name;
        } catch (const EInvalidGraphic& e) {
            EXPECT_FALSE(c.loads) << c.name;
            // A refusal must be an invalid-graphic error with the common message.
            EXPECT_STREQ(e.what(), "Bitmap ist ungültig") << c.name;
        }
    }
}

TEST(BmpRead, ColourTablesOfMoreEntriesThanThePixelsName) {
    // 300 entries of which an 8-bit picture's pixels can name 256: all are
    // read, the pixel data follows the last, the first 256 are kept.
    std::vector<std::uint32_t> table(300);
    // Entry k carries k's low byte in red and its high byte in green, over blue 0x40, so all 300
    // entries differ; for example, entry 1 is 0x010040.
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = static_cast<std::uint32_t>((k & 0xFF) << 16 | (k >> 8) << 8 | 0x40);
    TBitmap pal8 = Read(Build(BmpLayout{.width = 3,
                                        .height = 1,
                                        .bpp = 8,
                                        .clrUsed = 300,
                                        .table = table,
                                        .data = {1, 255, 7, 0}}));
    // Entries past index 255 are read in order to reach the pixels, but they are not kept.
    ASSERT_EQ(pal8.ColorTable().size(), 256u);
    // Indices 1, 255 and 7 give red 1, 255 and 7 with green 0 and blue 0x40; the fourth data byte
    // pads the row.
    EXPECT_EQ(Rgb(pal8, 0), (std::vector<std::uint8_t>{1, 0, 0x40, 255, 0, 0x40, 7, 0, 0x40}));
    Bytes out = Write(pal8);
    // The writer reports 256 colours used, and the pixels start after 256 four-byte entries: 14 +
    // 40 + 1024 = 1078.
    EXPECT_EQ(Get32(out, 46), 256u);
    EXPECT_EQ(Get32(out, 10), 14u + 40 + 4 * 256);

    // 4 bits: 20 entries, 16 kept.
    TBitmap pal4 = Read(Build(BmpLayout{.width = 2,
                                        .height = 1,
                                        .bpp = 4,
                                        .clrUsed = 20,
                                        .table = {table.begin(), table.begin() + 20},
                                        .data = {0xF1, 0, 0, 0}}));
    EXPECT_EQ(pal4.ColorTable().size(), 16u);
    // Byte 0xF1 holds the left pixel in its high nibble: index 15, then index 1.
    EXPECT_EQ(Rgb(pal4, 0), (std::vector<std::uint8_t>{15, 0, 0x40, 1, 0, 0x40}));

    // 24 bits: the pixels follow the 300 entries; 256 stay as the palette.
    TBitmap rgb = Read(Build(
        BmpLayout{.width = 1, .height = 1, .clrUsed = 300, .table = table, .data = {1, 2, 3, 0}}));
    // The stored bytes 1, 2, 3 are blue, green, red.
    EXPECT_EQ(Rgb(rgb, 0), (std::vector<std::uint8_t>{3, 2, 1}));
    EXPECT_EQ(rgb.ColorTable().size(), 256u);
}

TEST(BmpWrite, LayoutFieldByField) {
    // A 16-bit picture without masks set writes the 5-6-5 masks.
    TBitmap b16;
    // Three pixels of two bytes make six bytes per row, padded to eight. So 16 data bytes follow
    // the 14 + 40 header bytes and 12 bytes of masks.
    b16.SetPixelFormat(TPixelFormat::pf16bit);
    b16.SetSize(3, 2);
    Bytes f = Write(b16);
    ASSERT_EQ(f.size(), 14u + 40 + 12 + 16);
    EXPECT_EQ(Get32(f, 2), f.size());
    // Data offset 66 = 14 + 40 + 12. Compression 3 at offset 30 announces the masks, sizeImage 16
    // sits at 34, and the colours-used count at 46 is 0.
    EXPECT_EQ(Get32(f, 10), 66u);
    EXPECT_EQ(Get32(f, 30), 3u);
    EXPECT_EQ(Get32(f, 34), 16u);
    EXPECT_EQ(Get32(f, 46), 0u);
    // The masks follow the header at offset 54: red 0xF800, green 0x07E0, blue 0x001F.
    EXPECT_EQ(Get32(f, 54), 0xF800u);
    EXPECT_EQ(Get32(f, 58), 0x07E0u);
    EXPECT_EQ(Get32(f, 62), 0x001Fu);

    // 32 bits with masks read from the file: written with them; without: plain.
    BmpLayout bf{.width = 1,
                 .height = 1,
                 .bpp = 32,
                 .compression = 3,
                 .masks = {0xFF, 0xFF00, 0xFF0000},
                 .data = {1, 2, 3, 4}};
    // A round trip keeps compression 3 and the masks as the file gave them.
    f = Write(Read(Build(bf)));
    EXPECT_EQ(Get32(f, 30), 3u);
    EXPECT_EQ(Get32(f, 54), 0xFFu);
    // Offset 38 is the horizontal pixels-per-metre field, carried over from the file that was
    // read.
    EXPECT_EQ(Get32(f, 38), 2835u); // pixels per metre kept
    bf.compression = 0, bf.masks.clear();
    // The same picture without masks is written with compression 0.
    EXPECT_EQ(Get32(Write(Read(Build(bf))), 30), 0u);

    // Top-down rows stay top-down.
    f = Write(Read(Build(BmpLayout{.width = 1, .height = -2, .data = Bytes(8, 7)})));
    // Offset 22 is the height; a negative value marks top-down rows.
    EXPECT_EQ(static_cast<std::int32_t>(Get32(f, 22)), -2);

    // A 24-bit picture with a colour table writes the table.
    f = Write(Read(Build(
        BmpLayout{.width = 1, .height = 1, .clrUsed = 2, .table = {1, 2}, .data = Bytes(4, 9)})));
    // Two four-byte entries put the data at 14 + 40 + 8. Offset 58 is the second entry, which
    // holds 2.
    EXPECT_EQ(Get32(f, 10), 14u + 40 + 8);
    EXPECT_EQ(Get32(f, 46), 2u);
    EXPECT_EQ(Get32(f, 58), 2u);

    // An indexed picture's table as long as its colours-used count.
    f = Write(Read(Build(BmpLayout{
        .width = 1, .height = 1, .bpp = 8, .clrUsed = 3, .table = {1, 2, 3}, .data = Bytes(4)})));
    // Three entries take 12 bytes, not a full table of 256.
    EXPECT_EQ(Get32(f, 10), 14u + 40 + 12);

    // An empty picture writes nothing.
    EXPECT_TRUE(Write(TBitmap()).empty());
}

TEST(BmpWrite, Os2PicturesGoBackInTheirOwnForm) {
    BmpLayout os2{.headerSize = 12,
                  .width = 3,
                  .height = 1,
                  .bpp = 4,
                  .table = {0x102030, 0x405060},
                  .data = {0x01, 0x10, 0, 0}};
    // A 12-byte header carries no colour count, so the table is padded to all 16 entries a 4-bit
    // picture can name.
    os2.table.resize(16);
    const Bytes file = Build(os2);
    TBitmap b = Read(file);
    // Byte 0x01 gives indices 0 and 1, and byte 0x10 gives index 1 for the third pixel.
    EXPECT_EQ(Rgb(b, 0),
              (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x40, 0x50, 0x60}));
    const Bytes out = Write(b);
    // 14-byte file header, 12-byte information header, 16 × 3 table bytes and one row of 4 bytes.
    ASSERT_EQ(out.size(), 14u + 12 + 48 + 4);
    EXPECT_EQ(Get32(out, 10), 74u);
    EXPECT_EQ(Get32(out, 14), 12u);
    // In the 12-byte header, width and bit count are 16-bit fields at offsets 18 and 24.
    EXPECT_EQ(Get16(out, 18), 3);
    EXPECT_EQ(Get16(out, 24), 4);
    // Everything after the file header matches the input.
    EXPECT_EQ(Bytes(out.begin() + 14, out.end()), Bytes(file.begin() + 14, file.end()));

    REQUIRE_TESTDATA("bmpsuite/g");
    TBitmap pal8;
    pal8.LoadFromFile((TestDataDir() / "bmpsuite/g/pal8os2.bmp").string());
    const Bytes suite = Write(pal8);
    EXPECT_EQ(Get32(suite, 14), 12u);
    // An 8-bit table in this form is 256 three-byte entries, 768 bytes.
    EXPECT_EQ(Get32(suite, 10), 14u + 12 + 768);
}

TEST(BmpRead, DamagedSuiteFilesReadOrFailCleanly) {
    REQUIRE_TESTDATA("bmpsuite/g");
    // Truncations, and flipped bits in the headers, the table and the data.
    // A damaged file either reads (and writes back) or raises a platform error;
    // under the sanitizers no read or write goes astray. The upper halves of
    // width and height stay: a picture of hundreds of megabytes is legal and
    // only slow to fill.
    std::uint32_t seed = 12345;
    // Linear congruential generator with a fixed seed, so the damaged files are the same on every
    // run.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    int reads = 0, refusals = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TestDataDir() / "bmpsuite/g")) {
        const Bytes original = ReadFileBytes(entry.path());
        std::vector<Bytes> damaged;
        // Truncations at every third byte through the first 160 bytes, then one at half the
        // length.
        for (std::size_t cut = 0; cut < std::min<std::size_t>(original.size(), 160); cut += 3)
            damaged.emplace_back(original.begin(),
                                 original.begin() + static_cast<std::ptrdiff_t>(cut));
        damaged.emplace_back(original.begin(),
                             original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
        for (int k = 0; k < 200; ++k) {
            Bytes b = original;
            // The first 150 variants flip bits only within the first 70 bytes, which are the
            // headers and the start of the table; the last 50 may flip anywhere in the file.
            const std::size_t span = k < 150 ? std::min<std::size_t>(b.size(), 70) : b.size();
            // One to three bit flips per variant.
            for (int flips = 1 + static_cast<int>(next() % 3); flips > 0; --flips) {
                const std::size_t at = next() % span;
                // Width sits at offset 18 and height at offset 22 as little-endian 32-bit fields,
                // so 20, 21, 24 and 25 are their upper halves.
                if (at != 20 && at != 21 && at != 24 && at != 25)
                    b[at] ^= static_cast<std::uint8_t>(1u << (next() % 8));
            }
            damaged.push_back(std::move(b));
        }
        for (const Bytes& b : damaged) {
            // A successful read must also write back without error. Only platform exceptions count
            // as refusals; any other exception fails the test.
            try {
                const TBitmap bmp = Read(b);
                Write(bmp);
                ++reads;
            } catch (const Exception&) {
                ++refusals;
            }
        }
    }
    // Both outcomes must occur somewhere across the suite.
    EXPECT_GT(reads, 0);
    EXPECT_GT(refusals, 0);
}
