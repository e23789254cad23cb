/*
 * Checks the BMP reader and writer on byte images made by the layout builder. It covers which
 * malformed headers, tables and run-length streams are refused and with which error, how short or
 * zero-length data and other writers' header sizes read, and which fields the writer puts back.
 * Read wraps bytes in a stream for ReadBmp and Write collects WriteBmp's output, so each test can
 * build, read, write and inspect fields at their file offsets. The last tests use the bmpsuite
 * files in the test data directory, read both unchanged and after seeded damage.
 */
#include "BmpBuilder.h"
#include "TestData.h"

#include "platform/BmpFile.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace platform;
using namespace testsupport;

namespace {

// Little-endian field readers. The top byte is widened to unsigned before the shift, since
// shifting a promoted int by 24 could reach the sign bit.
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

// ReadRowBGR gives blue, green, red; each triplet is swapped so expectations read in the
// red-green-blue order of the file tables.
std::vector<std::uint8_t> Rgb(const TBitmap& b, int y) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(b.Width()) * 3), rgb;
    b.ReadRowBGR(y, bgr.data());
    for (std::size_t i = 0; i < bgr.size(); i += 3)
        rgb.insert(rgb.end(), {bgr[i + 2], bgr[i + 1], bgr[i]});
    return rgb;
}

// Four greys from black to white, so indices 0 to 3 read 0x00, 0x55, 0xAA and 0xFF.
const std::vector<std::uint32_t> kGrey4 = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};

} // namespace

TEST(BmpRead, RefusesMalformedFilesWithTheirErrors) {
    enum Error { Invalid, ReadError, OutOfResources };
    // A valid 4x1 RLE8 base that the run-length cases start from.
    BmpLayout rle8{
        .width = 4, .height = 1, .bpp = 8, .compression = 1, .clrUsed = 4, .table = kGrey4};
    // Each case changes a default layout and names the error the reader must raise. The default is
    // a 24-bit layout, as the short-data test reads it.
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
             // Compression 3 carries masks only at 16 and 32 bits, so masks on the default 24-bit
             // layout are refused.
             s.compression = 3, s.masks = {0xFF0000, 0xFF00, 0xFF};
         },
         Invalid},
        {"masks-one-zero",
         [](BmpLayout& s) {
             // A zero mask leaves a channel with no bits.
             s.bpp = 32, s.compression = 3, s.masks = {0xFF0000, 0, 0xFF};
         },
         Invalid},
        {"masks-overlapping",
         [](BmpLayout& s) {
             // Red and green share the bits 0xFF0000.
             s.bpp = 32, s.compression = 3, s.masks = {0xFF0000, 0xFFFF00, 0xFF};
         },
         Invalid},
        {"masks-with-gaps",
         [](BmpLayout& s) {
             // 0xF0F000 is not one run of set bits.
             s.bpp = 32, s.compression = 3, s.masks = {0xF0F000, 0xF00, 0xFF};
         },
         Invalid},
        {"masks-past-16-bits",
         [](BmpLayout& s) {
             // 0xF8000 reaches bit 19, outside a 16-bit pixel.
             s.bpp = 16, s.compression = 3, s.masks = {0xF8000, 0x7E0, 0x1F};
         },
         Invalid},
        {"width-zero", [](BmpLayout& s) { s.width = 0; }, Invalid},
        {"width-negative", [](BmpLayout& s) { s.width = -5; }, Invalid},
        {"height-zero", [](BmpLayout& s) { s.height = 0; }, Invalid},
        {"height-most-negative", [](BmpLayout& s) { s.height = INT32_MIN; }, Invalid},
        {"colours-beyond-256", [](BmpLayout& s) { s.bpp = 8, s.clrUsed = 257; }, Invalid},
        {"colours-4g", [](BmpLayout& s) { s.bpp = 8, s.clrUsed = 0xFFFFFFFF; }, Invalid},
        {"header-size-20", [](BmpLayout& s) { s.headerSize = 20; }, Invalid},
        {"header-size-huge", [](BmpLayout& s) { s.headerSize = 0xFFFFFFF0; }, Invalid},
        {"os2-v2-huffman", [](BmpLayout& s) { s.headerSize = 64, s.bpp = 1, s.compression = 3; },
         Invalid},
        {"rle-top-down", [&](BmpLayout& s) { s = rle8, s.height = -1; }, Invalid},
        {"rle8-runs-past-row",
         [&](BmpLayout& s) {
             // A run of 5 in a 4-pixel row. The cases after it step off the single row in other
             // ways: an absolute run of 6, a run after an end of line, a delta nine rows down.
             s = rle8, s.data = {5, 1, 0, 1};
         },
         Invalid},
        {"rle8-absolute-past-row",
         [&](BmpLayout& s) { s = rle8, s.data = {0, 6, 1, 2, 3, 1, 2, 3, 0, 1}; }, Invalid},
        {"rle8-runs-past-picture", [&](BmpLayout& s) { s = rle8, s.data = {0, 0, 2, 1, 0, 1}; },
         Invalid},
        {"rle8-delta-past-picture", [&](BmpLayout& s) { s = rle8, s.data = {0, 2, 0, 9, 0, 1}; },
         Invalid},
        {"rle4-runs-past-row",
         [&](BmpLayout& s) {
             // At four bits: a run of 5 alternating nibbles in the same 4-pixel row.
             s = rle8, s.bpp = 4, s.compression = 2, s.data = {5, 0x12};
         },
         Invalid},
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
    // A read that succeeds is a failure, and an exception of any other type leaves the test. The
    // ends-in cases declare 200 colours, or bitfields with no masks given, and stop where those
    // bytes should be, so they are read errors rather than invalid pictures.
    for (const Case& c : cases) {
        BmpLayout s;
        c.change(s);
        const Bytes bytes = Build(s);
        try {
            Read(bytes);
            ADD_FAILURE() << c.name << ": read";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(c.error, Invalid) << c.name;
            // Every invalid-graphic refusal carries this same message text.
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
    // Rows are stored bottom-up at stride 8. The five bytes fill row 1's first pixel and two bytes
    // of its second, read as blue 4, green 5, red 0; row 0 gets nothing.
    EXPECT_EQ(Rgb(shortRows, 1), (std::vector<std::uint8_t>{3, 2, 1, 0, 5, 4}));
    EXPECT_EQ(Rgb(shortRows, 0), (std::vector<std::uint8_t>(6, 0)));
    TBitmap shortIndexed = Read(Build(BmpLayout{.width = 4,
                                                .height = 1,
                                                .bpp = 8,
                                                .clrUsed = 4,
                                                .table = {0xFFFFFF, 0xAAAAAA, 0x000000, 0x555555},
                                                .data = {1}}));
    // Index 1 is 0xAA; the three missing pixels read black even though index 0 is white.
    EXPECT_EQ(Rgb(shortIndexed, 0),
              (std::vector<std::uint8_t>{0xAA, 0xAA, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Header sizes of other writers: 16 and 64 (OS/2 2.x), 52 and 56 (masks inside).
    const Bytes pixels = {1, 2, 3, 0, 0, 0, 0, 0};
    // Both header sizes read the same 24-bit pixels.
    for (std::uint32_t size : {16u, 64u}) {
        TBitmap b =
            Read(Build(BmpLayout{.headerSize = size, .width = 2, .height = 1, .data = pixels}));
        EXPECT_EQ(Rgb(b, 0), (std::vector<std::uint8_t>{3, 2, 1, 0, 0, 0})) << size;
        // Offset 14 is the information header size.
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
        // These masks put red in the low five bits, so 0x001F reads as red 31 << 3 = 248.
        EXPECT_EQ(Rgb(b, 0), (std::vector<std::uint8_t>{248, 0, 0})) << size;
    }
}

TEST(BmpRead, RunLengthCommands) {
    // 4 x 3, rows bottom-up: a run, end of line, absolute run, delta, end of bitmap.
    BmpLayout s{.width = 4, .height = 3, .bpp = 8, .compression = 1, .clrUsed = 4, .table = kGrey4};
    // Bottom row first: a run of 2 of index 3; 0, 0 ends the line; 0, 3 is an absolute run of 1,
    // 2, 1, padded to an even count with 0; another end of line; 0, 2 is a delta of one right and
    // none down; a run of 1 of index 1; 0, 1 ends the bitmap, and the 9, 9 after it do not show up
    // as pixels.
    s.data = {2, 3, 0, 0, 0, 3, 1, 2, 1, 0, 0, 0, 0, 2, 1, 0, 1, 1, 0, 1, 9, 9};
    s.sizeImage = static_cast<std::uint32_t>(s.data.size());
    Bytes file = Build(s);
    TBitmap b = Read(file);
    // Run-length files decode into a 24-bit picture.
    EXPECT_EQ(b.BitsPerPixel(), 24);
    const std::uint8_t W = 255, L = 0x55, D = 0xAA;
    EXPECT_EQ(Rgb(b, 2), (std::vector<std::uint8_t>{W, W, W, W, W, W, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Rgb(b, 1), (std::vector<std::uint8_t>{L, L, L, D, D, D, L, L, L, 0, 0, 0}));
    EXPECT_EQ(Rgb(b, 0), (std::vector<std::uint8_t>{0, 0, 0, L, L, L, 0, 0, 0, 0, 0, 0}));
    // The compressed data and the bytes after the end marker are written back too.
    EXPECT_EQ(Write(b), file); // the file's own bytes go back

    // 4 bits: alternating nibbles; without an end marker the rest stays black.
    BmpLayout four{.width = 3,
                   .height = 2,
                   .bpp = 4,
                   .compression = 2,
                   .clrUsed = 4,
                   .table = kGrey4,
                   .data = {3, 0x31}};
    TBitmap f = Read(Build(four));
    // Nibbles 3, 1, 3 in turn: white, light grey, white.
    EXPECT_EQ(Rgb(f, 1), (std::vector<std::uint8_t>{W, W, W, L, L, L, W, W, W}));
    EXPECT_EQ(Rgb(f, 0), (std::vector<std::uint8_t>(9, 0)));

    // Drawing on the picture drops the file's bytes.
    b.Canvas().FillRect(TRect{0, 0, 1, 1}, 0);
    // Offset 30 is the compression field; after the fill the picture is written uncompressed.
    EXPECT_EQ(Get32(Write(b), 30), 0u);
}

TEST(BmpWrite, LayoutFieldByField) {
    // A 16-bit picture without masks set writes the 5-6-5 masks.
    TBitmap b16;
    b16.SetPixelFormat(TPixelFormat::pf16bit);
    b16.SetSize(3, 2);
    Bytes f = Write(b16);
    // 3 pixels at 2 bytes is 6, padded to 8, times 2 rows gives 16 bytes of pixels, after 12 bytes
    // of masks.
    ASSERT_EQ(f.size(), 14u + 40 + 12 + 16);
    // Offsets used: 2 file size, 10 pixel data offset, 30 compression, 34 image size, 46 colours
    // used, 54 the three masks.
    EXPECT_EQ(Get32(f, 2), f.size());
    EXPECT_EQ(Get32(f, 10), 66u);
    EXPECT_EQ(Get32(f, 30), 3u);
    EXPECT_EQ(Get32(f, 34), 16u);
    EXPECT_EQ(Get32(f, 46), 0u);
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
    f = Write(Read(Build(bf)));
    EXPECT_EQ(Get32(f, 30), 3u);
    EXPECT_EQ(Get32(f, 54), 0xFFu);
    // Offset 38 is the horizontal resolution, carried over from the file.
    EXPECT_EQ(Get32(f, 38), 2835u); // pixels per metre kept
    // Without compression 3 and its masks, the same pixels are written plain.
    bf.compression = 0, bf.masks.clear();
    EXPECT_EQ(Get32(Write(Read(Build(bf))), 30), 0u);

    // Top-down rows stay top-down.
    f = Write(Read(Build(BmpLayout{.width = 1, .height = -2, .data = Bytes(8, 7)})));
    // Offset 22 is the signed height.
    EXPECT_EQ(static_cast<std::int32_t>(Get32(f, 22)), -2);

    // A 24-bit picture with a colour table writes the table.
    f = Write(Read(Build(
        BmpLayout{.width = 1, .height = 1, .clrUsed = 2, .table = {1, 2}, .data = Bytes(4, 9)})));
    // Offset 10 counts two four-byte table entries; offset 58 is the second entry, whose value is
    // 2.
    EXPECT_EQ(Get32(f, 10), 14u + 40 + 8);
    EXPECT_EQ(Get32(f, 46), 2u);
    EXPECT_EQ(Get32(f, 58), 2u);

    // An indexed picture's table as long as its colours-used count.
    f = Write(Read(Build(BmpLayout{
        .width = 1, .height = 1, .bpp = 8, .clrUsed = 3, .table = {1, 2, 3}, .data = Bytes(4)})));
    // Three entries, not the 256 an 8-bit picture could have.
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
    // Sixteen three-byte entries follow the 12-byte header.
    os2.table.resize(16);
    const Bytes file = Build(os2);
    TBitmap b = Read(file);
    // The nibbles give indices 0, 1, 1.
    EXPECT_EQ(Rgb(b, 0),
              (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x40, 0x50, 0x60}));
    const Bytes out = Write(b);
    // The 12-byte header keeps three-byte table entries: 16 x 3 = 48, then one row padded to 4
    // bytes.
    ASSERT_EQ(out.size(), 14u + 12 + 48 + 4);
    EXPECT_EQ(Get32(out, 10), 74u);
    EXPECT_EQ(Get32(out, 14), 12u);
    // The 12-byte header stores a 16-bit width at offset 18 and the bit count at offset 24.
    EXPECT_EQ(Get16(out, 18), 3);
    EXPECT_EQ(Get16(out, 24), 4);
    // Everything after the file header matches the input byte for byte.
    EXPECT_EQ(Bytes(out.begin() + 14, out.end()), Bytes(file.begin() + 14, file.end()));

    REQUIRE_TESTDATA("bmpsuite/g");
    TBitmap pal8;
    pal8.LoadFromFile((TestDataDir() / "bmpsuite/g/pal8os2.bmp").string());
    const Bytes suite = Write(pal8);
    EXPECT_EQ(Get32(suite, 14), 12u);
    // A 256-colour OS/2 file keeps 768 bytes of three-byte entries.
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
    // A fixed-seed linear congruential generator, so every run damages the files in the same way.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    int reads = 0, refusals = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TestDataDir() / "bmpsuite/g")) {
        const Bytes original = ReadFileBytes(entry.path());
        std::vector<Bytes> damaged;
        // Truncations at every third byte through the first 160 bytes, plus one at half the file.
        for (std::size_t cut = 0; cut < std::min<std::size_t>(original.size(), 160); cut += 3)
            damaged.emplace_back(original.begin(),
                                 original.begin() + static_cast<std::ptrdiff_t>(cut));
        damaged.emplace_back(original.begin(),
                             original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
        for (int k = 0; k < 200; ++k) {
            Bytes b = original;
            // The first 150 damaged copies flip bits only within the first 70 bytes, where the
            // headers and the start of the table lie; the remaining 50 flip anywhere in the file.
            const std::size_t span = k < 150 ? std::min<std::size_t>(b.size(), 70) : b.size();
            for (int flips = 1 + static_cast<int>(next() % 3); flips > 0; --flips) {
                const std::size_t at = next() % span;
                // In a 40-byte information header, offsets 20, 21, 24 and 25 are the upper two
                // bytes of width and height.
                if (at != 20 && at != 21 && at != 24 && at != 25)
                    b[at] ^= static_cast<std::uint8_t>(1u << (next() % 8));
            }
            damaged.push_back(std::move(b));
        }
        // A file that reads must also write back; any platform Exception counts as a refusal, and
        // any other exception ends the test.
        for (const Bytes& b : damaged) {
            try {
                const TBitmap bmp = Read(b);
                Write(bmp);
                ++reads;
            } catch (const Exception&) {
                ++refusals;
            }
        }
    }
    // Both outcomes must occur, so the damage neither always fails nor always passes.
    EXPECT_GT(reads, 0);
    EXPECT_GT(refusals, 0);
}
