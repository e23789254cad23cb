// Decoding of the image data: filters, Adam7, the IDAT framing and the
// failures of incomplete or damaged data.
#include "LibpngReference.h"
#include "PngBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using namespace pngimage;
using namespace pngtest;

Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<std::uint8_t>(rng());
    return b;
}

struct Format {
    std::uint8_t colourType, depth;
    unsigned samplesPerPixel;
};

// Raw rows (filter byte + samples) of random pixels with random filter
// types 0 to 4; Adam7 passes when interlaced. Decoded pixels are compared
// with libpng, so every filter, every step and every pass start is checked.
// `levels`: sample bytes below it, so that small values give data that
// compresses well.
Bytes RandomRows(const Format& f, std::uint32_t w, std::uint32_t h, bool adam7, unsigned seed,
                 unsigned levels = 256) {
    std::mt19937 rng(seed);
    auto rowBytes = [&](std::uint32_t pw) {
        return (std::size_t(pw) * f.depth * f.samplesPerPixel + 7) / 8;
    };
    Bytes raw;
    auto addRows = [&](std::uint32_t pw, std::uint32_t rows) {
        for (std::uint32_t y = 0; y < rows; ++y) {
            raw.push_back(static_cast<std::uint8_t>(rng() % 5));
            for (std::size_t i = 0; i < rowBytes(pw); ++i)
                raw.push_back(static_cast<std::uint8_t>(rng() % levels));
        }
    };
    if (!adam7) {
        addRows(w, h);
        return raw;
    }
    const std::uint32_t p[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                   {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
    for (const auto& pass : p) {
        if (pass[2] >= w || pass[0] >= h) continue;
        addRows((w - pass[2] + pass[3] - 1) / pass[3], (h - pass[0] + pass[1] - 1) / pass[1]);
    }
    return raw;
}

class FilteredFormats : public ::testing::TestWithParam<std::tuple<Format, bool>> {};

TEST_P(FilteredFormats, DecodeLikeLibpng) {
    const auto [format, adam7] = GetParam();
    const std::uint32_t w = 37, h = 19;
    Bytes plte;
    if (format.colourType == 3) plte = Chunk("PLTE", RandomBytes(3u << format.depth, 7));
    const Bytes file = Png(Ihdr(w, h, format.depth, format.colourType, adam7),
                           RandomRows(format, w, h, adam7, 42), plte);
    const auto ref = DecodeWithLibpng(file);
    ASSERT_TRUE(ref);
    TPNGObject png;
    Load(png, file);
    EXPECT_EQ(FirstDifference(png, *ref), "");
}

// Data that compresses well is inflated in one call into the storage
// itself (random data goes through the streaming reader, which needs less
// memory then): stored rows longer and shorter than the file's, even and
// odd heights, so that every order of the rows' moves is taken.
TEST_P(FilteredFormats, CompressibleDataDecodesLikeLibpng) {
    const auto [format, adam7] = GetParam();
    for (const auto& [w, h] :
         {std::pair<std::uint32_t, std::uint32_t>{301, 64}, {304, 63}, {1, 1}, {2, 3}, {333, 2}}) {
        Bytes plte;
        if (format.colourType == 3) plte = Chunk("PLTE", RandomBytes(3u << format.depth, 7));
        const Bytes file = Png(Ihdr(w, h, format.depth, format.colourType, adam7),
                               RandomRows(format, w, h, adam7, 42, 4), plte);
        const auto ref = DecodeWithLibpng(file);
        ASSERT_TRUE(ref);
        TPNGObject png;
        Load(png, file);
        EXPECT_EQ(FirstDifference(png, *ref), "") << w << " x " << h;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllStores, FilteredFormats,
    ::testing::Combine(::testing::Values(Format{0, 1, 1}, Format{0, 2, 1}, Format{0, 4, 1},
                                         Format{0, 8, 1}, Format{0, 16, 1}, Format{3, 1, 1},
                                         Format{3, 2, 1}, Format{3, 4, 1}, Format{3, 8, 1},
                                         Format{4, 8, 2}, Format{4, 16, 2}, Format{2, 8, 3},
                                         Format{2, 16, 3}, Format{6, 8, 4}, Format{6, 16, 4}),
                       ::testing::Bool()));

// A 16-bit RGBA picture, Adam7, as the reference for the framing variants.
struct Sample {
    Bytes ihdr = Ihdr(23, 17, 16, 6, 1);
    Bytes raw = RandomRows(Format{6, 16, 4}, 23, 17, true, 5);
    Bytes compressed = Zlib(raw);
    Bytes WithIdats(const Bytes& idats) const { return Concat({Signature(), ihdr, idats, Iend()}); }
};

void ExpectSamePixels(const Bytes& file, const Bytes& reference) {
    TPNGObject a, b;
    Load(a, file);
    Load(b, reference);
    const auto& ha = a.HeaderChunk();
    const auto& hb = b.HeaderChunk();
    const std::size_t plane = std::size_t(ha.RowStride()) * ha.Height;
    EXPECT_EQ(0, std::memcmp(ha.PixelRows(), hb.PixelRows(), plane));
    EXPECT_EQ(0, std::memcmp(ha.LowBytePlane(), hb.LowBytePlane(), plane));
    EXPECT_EQ(0, std::memcmp(ha.AlphaPlane(), hb.AlphaPlane(), std::size_t(ha.Width) * ha.Height));
}

TEST(ImageData, SplitIntoOneByteChunksOrWithEmptyChunksDecodesAlike) {
    Sample s;
    const Bytes whole = s.WithIdats(IdatChunks(s.compressed, s.compressed.size()));
    ExpectSamePixels(s.WithIdats(IdatChunks(s.compressed, 1)), whole);
    // Empty IDAT chunks amid the data are stepped over.
    const std::size_t half = s.compressed.size() / 2;
    const Bytes first(s.compressed.begin(), s.compressed.begin() + half),
        second(s.compressed.begin() + half, s.compressed.end());
    ExpectSamePixels(s.WithIdats(Concat({Chunk("IDAT", first), Chunk("IDAT", {}), Chunk("IDAT", {}),
                                         Chunk("IDAT", second)})),
                     whole);
}

TEST(ImageData, ChunkOfMoreThanOneInputPieceIsReadAndChecked) {
    // Incompressible pixels: one IDAT of well over 65535 bytes.
    const Bytes raw = RandomRows(Format{2, 8, 3}, 200, 150, false, 9);
    const Bytes data = Zlib(raw, 0);
    ASSERT_GT(data.size(), 65535u * 1.3);
    const Bytes good = Concat({Signature(), Ihdr(200, 150, 8, 2), Chunk("IDAT", data), Iend()});
    const auto ref = DecodeWithLibpng(good);
    ASSERT_TRUE(ref);
    TPNGObject png;
    Load(png, good);
    EXPECT_EQ(FirstDifference(png, *ref), "");

    const Bytes badCrc =
        Concat({Signature(), Ihdr(200, 150, 8, 2), Chunk("IDAT", data, true), Iend()});
    EXPECT_THROW(Load(png, badCrc), EPngInvalidCRC);
}

TEST(ImageData, LastRowCompleteBeforeChunkEndStillLoads) {
    // The zlib stream goes on far beyond the last row, inside the same chunk:
    // the rest of the chunk still counts for its CRC.
    Bytes raw = RandomRows(Format{2, 8, 3}, 10, 10, false, 3);
    const Bytes tail = RandomBytes(200000, 4);
    raw.insert(raw.end(), tail.begin(), tail.end());
    const Bytes file =
        Concat({Signature(), Ihdr(10, 10, 8, 2), Chunk("IDAT", Zlib(raw, 0)), Iend()});
    const auto ref = DecodeWithLibpng(file);
    ASSERT_TRUE(ref);
    TPNGObject png;
    Load(png, file);
    EXPECT_EQ(FirstDifference(png, *ref), "");
    EXPECT_EQ(png.ChunkList().Count(), 3);
}

std::string LoadError(const Bytes& file) {
    TPNGObject png;
    try {
        Load(png, file);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "loaded";
}

TEST(ImageData, IncompleteOrDamagedDataFails) {
    const Bytes ihdr = Ihdr(8, 4, 8, 0);
    const Bytes rows = RandomRows(Format{0, 8, 1}, 8, 4, false, 1);
    const std::string zlibIntro = "Could not decompress the image because it contains invalid "
                                  "compressed data.\r\n Description: ";

    // The zlib stream ends after three of four rows.
    const Bytes short3(rows.begin(), rows.begin() + 27);
    EXPECT_EQ(LoadError(Png(ihdr, short3)), zlibIntro + "stream end (1)");

    // The stream wants a preset dictionary.
    const Bytes dictionary = Text("dictionary");
    EXPECT_EQ(
        LoadError(Concat({Signature(), ihdr, Chunk("IDAT", Zlib(rows, 6, &dictionary)), Iend()})),
        zlibIntro + "need dictionary (2)");

    // Garbage instead of a zlib stream.
    EXPECT_EQ(LoadError(Concat({Signature(), ihdr, Chunk("IDAT", RandomBytes(40, 2)), Iend()}))
                  .rfind(zlibIntro, 0),
              0u);

    // The data continues into a chunk that is not IDAT.
    const Bytes data = Zlib(rows);
    const Bytes part(data.begin(), data.begin() + 5);
    EXPECT_THROW(Load(*std::make_unique<TPNGObject>(),
                      Concat({Signature(), ihdr, Chunk("IDAT", part), Iend()})),
                 EPNGMissingMultipleIDAT);

    // A file cut inside its image data.
    const Bytes whole = Png(ihdr, rows);
    for (std::size_t cut :
         {std::size_t(41), std::size_t(50), whole.size() - 16, whole.size() - 14}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(
            Load(*std::make_unique<TPNGObject>(), Bytes(whole.begin(), whole.begin() + cut)),
            EPngInvalidCRC);
    }
}

// Damage that the one-call inflation refuses is read again by the streaming
// reader, which raises its error at the same row as always: the rows before
// it stay stored, the rest stay zero.
TEST(ImageData, DamageFoundPartWayKeepsTheRowsBeforeIt) {
    const std::uint32_t w = 16, h = 8;
    Bytes rows = RandomRows(Format{0, 8, 1}, w, h, false, 8);
    for (std::size_t y = 0; y < h; ++y)
        rows[y * (w + 1)] = 0; // no filters: stored rows equal the samples
    const Bytes ihdr = Ihdr(w, h, 8, 0);
    // A stored block of three rows, then a block of the reserved type 3.
    const Bytes threeRows(rows.begin(), rows.begin() + 3 * (w + 1));
    const Bytes damaged = Concat(
        {{0x78, 0x01, 0x00, 3 * (w + 1), 0x00, static_cast<std::uint8_t>(~(3 * (w + 1))), 0xFF},
         threeRows,
         {0x07, 0, 0, 0, 0}});
    // The whole stream in a chunk of its own with a right CRC, but cut short.
    const Bytes complete = Zlib(rows, 0);
    const Bytes cut(complete.begin(), complete.begin() + 7 + 3 * (w + 1) + 5);
    struct Case {
        const char* name;
        Bytes file;
        std::string error;
        std::uint32_t rowsKept;
    } cases[] = {
        // zlib reads on to the next block header in the call that ends the
        // third row, so that row fails already.
        {"invalid block type", Concat({Signature(), ihdr, Chunk("IDAT", damaged), Iend()}),
         "Could not decompress the image because it contains invalid compressed data.\r\n "
         "Description: data error (-3)",
         2},
        {"stream cut inside its chunk", Concat({Signature(), ihdr, Chunk("IDAT", cut), Iend()}),
         EPNGMissingMultipleIDAT().what(), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPNGObject png;
        try {
            Load(png, c.file);
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        const TChunkIHDR& header = png.HeaderChunk();
        for (std::uint32_t y = 0; y < h; ++y) {
            const Bytes want = y < c.rowsKept ? Bytes(rows.begin() + y * (w + 1) + 1,
                                                      rows.begin() + (y + 1) * (w + 1))
                                              : Bytes(w, 0);
            EXPECT_EQ(Bytes(header.PixelRow(y), header.PixelRow(y) + w), want) << "row " << y;
        }
    }
}

TEST(ImageData, IdatChunksPastTheCompleteStreamAreNotChecked) {
    // As ever, the image is read once its rows are complete: a later IDAT
    // chunk with a broken CRC is passed over unread.
    Sample s;
    const Bytes clean = s.WithIdats(Chunk("IDAT", s.compressed));
    ExpectSamePixels(
        s.WithIdats(Concat({Chunk("IDAT", s.compressed), Chunk("IDAT", Text("rest"), true)})),
        clean);
}

TEST(ImageData, OnePixelInterlacedReadsPassOneOnly) {
    // Two inflated bytes: the filter byte and the pixel of pass 1. Any read
    // for a later pass would meet the end of the zlib stream.
    TPNGObject png;
    Load(png, Png(Ihdr(1, 1, 8, 0, 1), {0, 200}));
    EXPECT_EQ(png.HeaderChunk().PixelRow(0)[0], 200);
}

TEST(ImageData, PackedStoresMatchTheirLayout) {
    TPNGObject png;
    // 2-bit palette indices 0, 1, 2, 3 become the 4-bit bytes 01 23.
    Load(png, Png(Ihdr(4, 1, 2, 3), {0, 0x1B}, Chunk("PLTE", RandomBytes(12, 1))));
    EXPECT_EQ(png.HeaderChunk().PixelRow(0)[0], 0x01);
    EXPECT_EQ(png.HeaderChunk().PixelRow(0)[1], 0x23);
    // A filter type byte of 5 leaves the row as it is.
    Load(png, Png(Ihdr(3, 1, 8, 2), {5, 10, 20, 30, 1, 2, 3, 4, 5, 6}));
    const std::uint8_t* row = png.HeaderChunk().PixelRow(0);
    EXPECT_EQ(Bytes(row, row + 9), (Bytes{30, 20, 10, 3, 2, 1, 6, 5, 4}));
}

TEST(ImageData, RowsFollowTheGammaTable) {
    // 8-bit grey after gAMA 100000: the index stays, the ramp carries the mapping.
    TPNGObject png;
    Load(png, Png(Ihdr(1, 1, 8, 0), {0, 128}, Chunk("gAMA", Be32(100000))));
    EXPECT_EQ(png.HeaderChunk().PixelRow(0)[0], 128);
    EXPECT_EQ(png.HeaderChunk().BitmapInfo.bmiColors[128].rgbRed, 186);
    // Truecolour samples are stored mapped.
    Load(png, Png(Ihdr(1, 1, 8, 2), {0, 128, 64, 255}, Chunk("gAMA", Be32(100000))));
    const std::uint8_t* p = png.HeaderChunk().PixelRow(0);
    EXPECT_EQ(Bytes(p, p + 3), (Bytes{255, 136, 186}));
}

} // namespace
