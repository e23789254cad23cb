// Saving PNG pictures: the image data encoder (row conversion, filter choice,
// deflate, IDAT cutting, Adam7), the chunks' write rules, and round trips over
// PngSuite checked against libpng.
#include "formats/png/pngimage.h"
#include "platform/Errors.h"
#include "platform/Streams.h"

#include "LibpngReference.h"
#include "PngBuilder.h"
#include "common/TestData.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using pngimage::TPNGObject;

// ---------------------------------------------------------------------------
// Building and taking apart PNG streams.

struct Chunk {
    // The four-letter chunk type, e.g. "IDAT".
    std::string type;
    // The chunk payload alone, without its length, type or CRC.
    Bytes data;
};

// Decompresses one whole zlib stream in 64 KiB output steps, appending each step's output, and
// reports as test failures a stream that does not end or has bytes after its end; on failure the
// partial output is still returned.
Bytes Inflate(const Bytes& z) {
    z_stream s{};
    inflateInit(&s);
    Bytes out, buf(1 << 16);
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = buf.data();
        s.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&s, Z_NO_FLUSH);
        // Only the part of buf that inflate filled is kept: buf.size() minus the avail_out left
        // over.
        out.insert(out.end(), buf.begin(), buf.end() - s.avail_out);
        if (rc == Z_BUF_ERROR && s.avail_in == 0) break;
    }
    inflateEnd(&s);
    EXPECT_EQ(rc, Z_STREAM_END) << "the image data is not one complete zlib stream";
    EXPECT_EQ(s.avail_in, 0u) << "bytes after the end of the zlib stream";
    return out;
}

// A PNG file of unfiltered rows (each given without its filter byte).
Bytes MakePng(std::uint32_t w, std::uint32_t h, int depth, int colourType,
              const std::vector<Bytes>& rows, const std::vector<Chunk>& beforeIdat = {},
              const std::vector<Chunk>& afterIdat = {}) {
    // Encodes each Chunk with its length and CRC through pngtest::Chunk and joins them in order;
    // an empty list gives no bytes.
    auto chunks = [](const std::vector<Chunk>& list) {
        Bytes out;
        for (const Chunk& c : list)
            out = pngtest::Concat({out, pngtest::Chunk(c.type, c.data)});
        return out;
    };
    Bytes raw;
    for (const Bytes& r : rows) {
        // Filter byte 0 (None) before each row, so the decoder reads the given bytes back
        // unchanged.
        raw.push_back(0);
        raw.insert(raw.end(), r.begin(), r.end());
    }
    // The layout is signature, IHDR, the chunks before the image data, one IDAT holding the whole
    // zlib stream, the chunks after it, and IEND.
    return pngtest::Concat({pngtest::Signature(),
                            pngtest::Ihdr(w, h, static_cast<std::uint8_t>(depth),
                                          static_cast<std::uint8_t>(colourType)),
                            chunks(beforeIdat), pngtest::Chunk("IDAT", pngtest::Zlib(raw)),
                            chunks(afterIdat), pngtest::Iend()});
}

// Splits a file into chunks, checking signature, lengths and every CRC.
std::vector<Chunk> ParseChunks(const Bytes& file) {
    // The fixed eight-byte PNG signature.
    static const Bytes sig = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<Chunk> chunks;
    if (file.size() < 8 || !std::equal(sig.begin(), sig.end(), file.begin())) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t p = 8;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
               (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
    };
    while (p < file.size()) {
        // Each chunk needs 12 bytes of length, type and CRC plus its data; comparing remaining
        // bytes by subtraction avoids overflow when a length field is huge.
        if (file.size() - p < 12 || file.size() - p - 12 < be32(p)) {
            ADD_FAILURE() << "chunk runs past the end at " << p;
            break;
        }
        const std::uint32_t len = be32(p);
        Chunk c{std::string(file.begin() + p + 4, file.begin() + p + 8),
                Bytes(file.begin() + p + 8, file.begin() + p + 8 + len)};
        // The CRC covers the type and the data but not the length field, hence len + 4 bytes
        // starting at the type.
        const auto crc = static_cast<std::uint32_t>(crc32(0, file.data() + p + 4, len + 4));
        EXPECT_EQ(crc, be32(p + 8 + len)) << "CRC of " << c.type;
        chunks.push_back(std::move(c));
        // Moves to the next chunk: a 13-byte IHDR, for example, occupies 25 bytes.
        p += 12 + len;
    }
    return chunks;
}

std::vector<std::string> Types(const std::vector<Chunk>& chunks) {
    std::vector<std::string> t;
    for (const Chunk& c : chunks)
        t.push_back(c.type);
    return t;
}

// IDAT chunks may split the zlib stream at any byte, so their payloads are joined in file order
// before inflating them as one stream.
Bytes ImageData(const std::vector<Chunk>& chunks) {
    Bytes z;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    return Inflate(z);
}

std::unique_ptr<TPNGObject> Load(const Bytes& file) {
    auto png = std::make_unique<TPNGObject>();
    platform::TBytesStream in(file);
    png->LoadFromStream(in);
    return png;
}

// The returned bytes are the whole saved file.
Bytes Save(TPNGObject& png) {
    platform::TMemoryStream out;
    png.SaveToStream(out);
    return out.Bytes();
}

// The decompressed image data of a hand-built picture saved with the given settings.
Bytes SavedRows(const Bytes& file, pngimage::TFilterSet filters,
                pngimage::TInterlaceMethod interlacing = pngimage::TInterlaceMethod::None) {
    // Loading a hand-built file and changing only the filter set and interlacing isolates the
    // encoder; the result is the filtered rows, each with its filter byte.
    auto png = Load(file);
    png->SetFilterSet(filters);
    png->SetInterlacing(interlacing);
    return ImageData(ParseChunks(Save(*png)));
}

// Builds a filter mask by OR-ing FilterBit for each listed filter; an empty list gives 0.
constexpr pngimage::TFilterSet Set(std::initializer_list<pngimage::TFilter> filters) {
    pngimage::TFilterSet s = 0;
    for (auto f : filters)
        s |= pngimage::FilterBit(f);
    return s;
}
using F = pngimage::TFilter;

// RGB triples derived from the index so neighbouring entries differ; the uint8_t casts wrap for
// large indices, which keeps 256-entry palettes valid.
Bytes Palette(int entries) {
    Bytes p;
    for (int i = 0; i < entries; ++i)
        p.insert(p.end(), {std::uint8_t(i * 7), std::uint8_t(i * 3), std::uint8_t(255 - i)});
    return p;
}

// ---------------------------------------------------------------------------
// Encoder.

TEST(PngWrite, TruecolourDefaultsWriteSubRowsInRgbOrder) {
    // An 8-bit truecolour row of three pixels, saved with the default settings.
    auto png = Load(MakePng(3, 1, 8, 2, {{10, 20, 30, 11, 22, 33, 12, 24, 36}}));
    const Bytes file = Save(*png);
    const auto chunks = ParseChunks(file);
    EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // IHDR payload: width 3, height 1, depth 8, colour type 2, then compression, filter and
    // interlace methods all 0.
    EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    // Sub subtracts the previous pixel byte by byte: 11-10, 22-20, 33-30 give 1, 2, 3, and the
    // same for the third pixel, behind filter byte 1.
    EXPECT_EQ(ImageData(chunks), (Bytes{1, 10, 20, 30, 1, 2, 3, 1, 2, 3}));
    // Saving is expected to be deterministic and to leave the object unchanged.
    EXPECT_EQ(Save(*png), file) << "a second save writes other bytes";
}

// One filter scenario: picture size, format and unfiltered rows, the allowed filter set, and the
// complete decompressed image data expected.
struct FilterCase {
    const char* name;
    std::uint32_t w, h;
    int depth, colourType;
    std::vector<Bytes> rows;
    pngimage::TFilterSet filters;
    Bytes expected;
};

// Each case saves a hand-built picture with only the listed filters allowed. In the Average case
// the second row's last byte is 0 - (250 + 210) / 2 = 0 - 230 = 26 modulo 256, which only comes
// out right if the 460 is not truncated to a byte.
TEST(PngWrite, FilterChoiceFollowsScoresAndTies) {
    const std::vector<FilterCase> cases = {
        {"{None}: samples unchanged",
         2,
         2,
         8,
         2,
         {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 9, 9, 9}},
         Set({F::None}),
         {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 9, 9, 9}},
        {"empty set: samples unchanged",
         2,
         1,
         8,
         2,
         {{1, 2, 3, 4, 5, 6}},
         0,
         {0, 1, 2, 3, 4, 5, 6}},
        {"{Sub, Up} 1x1: None although not in the set",
         1,
         1,
         8,
         2,
         {{10, 20, 30}},
         Set({F::Sub, F::Up}),
         {0, 10, 20, 30}},
        {"{Sub, Up} tie goes to the lower type",
         4,
         1,
         8,
         3,
         {{5, 5, 5, 5}},
         Set({F::Sub, F::Up}),
         {1, 5, 0, 0, 0}},
        {"rows of two bytes score 0: None",
         2,
         2,
         8,
         0,
         {{9, 200}, {9, 200}},
         Set({F::Up, F::Paeth}),
         {0, 9, 200, 0, 9, 200}},
        {"a later type wins only with a higher score",
         5,
         3,
         8,
         0,
         {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {7, 3, 9, 1, 8}},
         Set({F::Sub, F::Up}),
         {1, 1, 1, 1, 1, 1, /**/ 1, 1, 1, 1, 1, 1, /**/ 2, 6, 1, 6, 253, 3}},
        {"{None, Sub}: None wins a tie",
         4,
         1,
         8,
         0,
         {{5, 5, 5, 9}},
         Set({F::None, F::Sub}),
         {0, 5, 5, 5, 9}},
        {"Average alone, the sum formed without overflow",
         2,
         2,
         8,
         0,
         {{200, 210}, {250, 0}},
         Set({F::Average}),
         {3, 200, 110, 3, 150, 26}},
        {"Paeth alone",
         3,
         2,
         8,
         0,
         {{10, 20, 30}, {15, 25, 5}},
         Set({F::Paeth}),
         {4, 10, 10, 10, 4, 5, 5, 231}},
        {"Sub steps back a whole 16-bit pixel",
         2,
         1,
         16,
         0,
         {{1, 2, 3, 5}},
         Set({F::Sub}),
         {1, 1, 2, 2, 3}},
    };
    // The Paeth case traces as: second row, last byte, a = 25, b = 30, c = 20, p = 35, distances
    // 10, 5, 15, so b is chosen and 5 - 30 wraps to 231.
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Indexed pictures need a PLTE; eight entries cover every index used in the cases.
        const std::vector<Chunk> plte =
            c.colourType == 3 ? std::vector<Chunk>{{"PLTE", Palette(8)}} : std::vector<Chunk>{};
        EXPECT_EQ(SavedRows(MakePng(c.w, c.h, c.depth, c.colourType, c.rows, plte), c.filters),
                  c.expected);
    }
}

// Each picture is 1x1 with Filter None, so the output is one filter byte followed by the stored
// samples exactly as the encoder writes them.
TEST(PngWrite, SixteenBitSamplesKeepTheirLowBytesButAlphaDoesNot) {
    // grey 0xAB34; grey-alpha (0x1234, alpha 0x5678); truecolour; truecolour with alpha.
    EXPECT_EQ(SavedRows(MakePng(1, 1, 16, 0, {{0xAB, 0x34}}), Set({F::None})),
              (Bytes{0, 0xAB, 0x34}));
    // A low byte of 0 is written as 0 and not replaced by anything.
    EXPECT_EQ(SavedRows(MakePng(1, 1, 16, 0, {{171, 0}}), Set({F::None})), (Bytes{0, 171, 0}));
    // For grey-alpha the grey sample keeps both bytes while alpha 0x5678 is written as 0x5600.
    EXPECT_EQ(SavedRows(MakePng(1, 1, 16, 4, {{0x12, 0x34, 0x56, 0x78}}), Set({F::None})),
              (Bytes{0, 0x12, 0x34, 0x56, 0}));
    EXPECT_EQ(SavedRows(MakePng(1, 1, 16, 2, {{1, 2, 3, 4, 5, 6}}), Set({F::None})),
              (Bytes{0, 1, 2, 3, 4, 5, 6}));
    // The same for RGBA: the colour samples keep their low bytes and the alpha low byte becomes 0.
    EXPECT_EQ(SavedRows(MakePng(1, 1, 16, 6, {{1, 2, 3, 4, 5, 6, 7, 8}}), Set({F::None})),
              (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 0}));
}

// The pass rows of an Adam7 picture whose grey sample at (x, y) is y * 16 + x.
Bytes Adam7Expected(std::uint32_t w, std::uint32_t h, std::vector<int>& rowsPerPass) {
    // Each Adam7 pass as {first row, first column, row step, column step}.
    const std::uint32_t pass[7][4] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                      {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
    Bytes out;
    rowsPerPass.assign(7, 0);
    for (int p = 0; p < 7; ++p)
        for (std::uint32_t y = pass[p][0]; y < h; y += pass[p][2]) {
            // A pass whose first column lies beyond the width has no pixels in any row, so it
            // contributes no rows and no filter bytes; a first row beyond the height already skips
            // the loop.
            if (pass[p][1] >= w) break;
            // Each pass row starts with filter byte 0, matching a save that allows only None.
            out.push_back(0);
            ++rowsPerPass[p];
            for (std::uint32_t x = pass[p][1]; x < w; x += pass[p][3])
                out.push_back(std::uint8_t(y * 16 + x));
        }
    return out;
}

// Samples y * 16 + x stay below 256 for every size tried, the largest being 10 * 16 + 12 = 172 for
// 13 x 11.
TEST(PngWrite, Adam7WritesEachPassFromAZeroRow) {
    for (auto [w, h] : {std::pair{1u, 1u}, {8u, 8u}, {5u, 3u}, {13u, 11u}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        std::vector<Bytes> rows(h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                rows[y].push_back(std::uint8_t(y * 16 + x));
        std::vector<int> rowsPerPass;
        const Bytes expected = Adam7Expected(w, h, rowsPerPass);
        const Bytes file = MakePng(w, h, 8, 0, rows);
        EXPECT_EQ(SavedRows(file, Set({F::None}), pngimage::TInterlaceMethod::Adam7), expected);
        if (w == 8 && h == 8) {
            // An 8x8 picture holds every pass: 1, 1, 1, 2, 2, 4 and 4 rows.
            EXPECT_EQ(rowsPerPass, (std::vector<int>{1, 1, 1, 2, 2, 4, 4}));
        }
        if (w == 1 && h == 1) {
            // A 1x1 picture has only pass 1: one filter byte and sample 0.
            EXPECT_EQ(expected, (Bytes{0, 0}));
        }
        // Up against a zeroed row: the first row of every pass equals its samples.
        const Bytes up = SavedRows(file, Set({F::Up}), pngimage::TInterlaceMethod::Adam7);
        ASSERT_EQ(up.size(), expected.size());
        // up[1] is the first sample of pass 1's first row; with Up against a zero row it is
        // written unchanged.
        EXPECT_EQ(up[1], expected[1]);
    }
}

TEST(PngWrite, Adam7PacksLowBitDepthPassRows) {
    // 1-bit grey 10 x 1: pass 1 holds x = 0 and 8, pass 2 x = 4, pass 4 x = 2, 6, pass 6 odd x.
    const Bytes file = MakePng(10, 1, 1, 0, {{0b10101010, 0b11000000}});
    // Row bits 1010101011: pass 1 takes x = 0, 8 (1, 1), pass 2 x = 4 (1), pass 4 x = 2, 6 (1, 1),
    // pass 6 x = 1, 3, 5, 7, 9 (0, 0, 0, 0, 1), each packed from the high bit and padded to a
    // whole byte.
    EXPECT_EQ(SavedRows(file, Set({F::None}), pngimage::TInterlaceMethod::Adam7),
              (Bytes{0, 0b11000000, 0, 0b10000000, 0, 0b11000000, 0, 0b00001000}));
}

// Noise does not compress, so its stream length follows the picture size.
Bytes NoisePng(std::uint32_t w, std::uint32_t h, unsigned seed) {
    // A fixed seed gives the same noise, and so the same stream length, on every run.
    std::mt19937 rng(seed);
    std::vector<Bytes> rows(h, Bytes(w));
    for (Bytes& r : rows)
        for (auto& b : r)
            b = static_cast<std::uint8_t>(rng());
    return MakePng(w, h, 8, 0, rows);
}

std::vector<std::size_t> IdatSizes(const std::vector<Chunk>& chunks) {
    std::vector<std::size_t> sizes;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") sizes.push_back(c.data.size());
    return sizes;
}

TEST(PngWrite, ImageDataIsCutIntoFullChunksAndOneShorterRest) {
    // Raw image data is 500 rows of 601 bytes (filter byte plus 600 samples), 300500 bytes.
    const Bytes file = NoisePng(600, 500, 1); // about 300 kB of stream
    for (std::int32_t limit : {1000, 65535, 100000}) {
        SCOPED_TRACE(limit);
        auto png = Load(file);
        png->SetIdatSizeLimit(limit);
        // Limits below 65535 are expected to be raised to 65535; larger ones are kept.
        const std::size_t expectedLimit = limit < 65535 ? 65535 : static_cast<std::size_t>(limit);
        EXPECT_EQ(static_cast<std::size_t>(png->IdatSizeLimit()), expectedLimit);
        const auto chunks = ParseChunks(Save(*png));
        const auto sizes = IdatSizes(chunks);
        ASSERT_GE(sizes.size(), 2u);
        // Every chunk but the last is exactly the limit; only the last may be shorter, and it must
        // not be empty.
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], expectedLimit);
        EXPECT_GT(sizes.back(), 0u);
        EXPECT_LE(sizes.back(), expectedLimit);
        EXPECT_EQ(ImageData(chunks).size(), 500u * 601u);
        auto again = Load(Save(*png));
        // Reloading the cut file must give the same pixel rows, so the cuts do not damage the
        // stream.
        EXPECT_EQ(std::memcmp(again->HeaderChunk().PixelRows(), png->HeaderChunk().PixelRows(),
                              std::size_t(png->HeaderChunk().RowStride()) * 500),
                  0);
    }
}

// The total IDAT payload is the length of the compressed stream.
std::size_t StreamLength(const std::vector<Chunk>& chunks) {
    std::size_t total = 0;
    for (auto size : IdatSizes(chunks))
        total += size;
    return total;
}

// A grey noise picture whose last `zeros` samples are 0.
Bytes NoisePngEndingInZeros(std::uint32_t w, std::uint32_t h, std::size_t zeros) {
    std::mt19937 rng(7);
    std::vector<Bytes> rows(h, Bytes(w));
    for (Bytes& r : rows)
        for (auto& b : r)
            b = static_cast<std::uint8_t>(rng());
    for (std::size_t i = 0; i < zeros; ++i)
        rows[h - 1 - i / w][w - 1 - i % w] = 0;
    return MakePng(w, h, 8, 0, rows);
}

// The expected sizes of 65535 per chunk rely on the default limit being 65535, since no limit is
// set here.
TEST(PngWrite, StreamOfExactMultipleEndsWithAFullChunk) {
    // Zeros at the end of a noise picture shorten its stream a byte or so
    // each: search for the pictures whose stream is exactly one and two chunks.
    for (std::size_t parts : {1u, 2u}) {
        SCOPED_TRACE(parts);
        const std::size_t target = 65535 * parts;
        bool found = false;
        for (std::uint32_t extraRows = 2; extraRows < 6 && !found; ++extraRows) {
            // For one part, 65535 / 400 + 2 = 165 rows give 165 * 401 = 66165 raw bytes, so the
            // noise stream starts above the target and zeros can bring it down to it.
            const std::uint32_t w = 400, h = static_cast<std::uint32_t>(target / 400 + extraRows);
            auto save = [&](std::size_t zeros) {
                auto png = Load(NoisePngEndingInZeros(w, h, zeros));
                png->SetFilterSet(Set({F::None}));
                return ParseChunks(Save(*png));
            };
            // Binary search for the smallest zero count whose stream is no longer than the target,
            // assuming the length mostly falls as zeros are added.
            std::size_t lo = 0, hi = std::size_t{w} * h / 2; // smallest count reaching the target
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (StreamLength(save(mid)) <= target)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            // Compression does not shorten the stream strictly one byte per zero, so counts within
            // 8 of the search result are tried one by one for an exact hit.
            for (std::size_t zeros = lo > 8 ? lo - 8 : 0; zeros <= lo + 8 && !found; ++zeros) {
                const auto chunks = save(zeros);
                if (StreamLength(chunks) != target) continue;
                found = true;
                // A stream of exactly n * 65535 bytes must give n full chunks and no empty
                // trailing IDAT.
                EXPECT_EQ(IdatSizes(chunks), std::vector<std::size_t>(parts, 65535));
                EXPECT_EQ(ImageData(chunks).size(), std::size_t{h} * (w + 1));
            }
        }
        EXPECT_TRUE(found) << "no picture gave a stream of exactly " << target << " bytes";
    }
}

// Every storage kind, with and without Adam7, saved (one compression of the
// whole image data) and read back by libpng to the samples the codec holds.
// The stream does not depend on IdatSizeLimit, so limits equal to the whole
// stream and to half of it give cuts that end in a full chunk.
TEST(PngWrite, SavedPicturesAreReadByLibpngToTheSameSamplesAtEveryCut) {
    // Colour type, bit depth and samples per pixel for each of the 15 storage kinds.
    struct Format {
        int colourType, depth, samples;
    };
    const Format formats[] = {{0, 1, 1},  {0, 2, 1}, {0, 4, 1},  {0, 8, 1}, {0, 16, 1},
                              {3, 1, 1},  {3, 2, 1}, {3, 4, 1},  {3, 8, 1}, {4, 8, 2},
                              {4, 16, 2}, {2, 8, 3}, {2, 16, 3}, {6, 8, 4}, {6, 16, 4}};
    const std::uint32_t w = 301, h = 233;
    std::mt19937 rng(11);
    int wholeCuts = 0, halfCuts = 0;
    for (const Format& f : formats) {
        // Row bytes round bits up to whole bytes: 301 one-bit pixels take (301 + 7) / 8 = 38
        // bytes.
        const std::size_t rowBytes = (std::size_t{w} * f.depth * f.samples + 7) / 8;
        std::vector<Bytes> rows(h, Bytes(rowBytes));
        for (Bytes& r : rows)
            for (auto& b : r)
                b = static_cast<std::uint8_t>(rng());
        std::vector<Chunk> plte;
        // A palette of 2^depth entries makes every random index valid.
        if (f.colourType == 3) plte.push_back({"PLTE", Palette(1 << f.depth)});
        const Bytes original = MakePng(w, h, f.depth, f.colourType, rows, plte);
        for (bool adam7 : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "colour type " << f.colourType << ", depth "
                                              << f.depth << (adam7 ? ", Adam7" : ""));
            auto png = Load(original);
            png->SetInterlacing(adam7 ? pngimage::TInterlaceMethod::Adam7
                                      : pngimage::TInterlaceMethod::None);
            // The first save, with the default limit, measures the stream length that the cuts
            // below divide.
            const std::size_t length = StreamLength(ParseChunks(Save(*png)));
            std::vector<std::size_t> limits = {65535, 70000};
            // A limit equal to the whole length must give exactly one full chunk.
            if (length >= 65535) limits.push_back(length), ++wholeCuts;
            // Half of an even length of at least twice 65535 must give exactly two full chunks.
            if (length >= 2 * 65535 && length % 2 == 0) limits.push_back(length / 2), ++halfCuts;
            for (std::size_t limit : limits) {
                SCOPED_TRACE(limit);
                png->SetIdatSizeLimit(static_cast<std::int32_t>(limit));
                const Bytes saved = Save(*png);
                const auto sizes = IdatSizes(ParseChunks(saved));
                ASSERT_FALSE(sizes.empty());
                // Chunk count is the stream length divided by the limit, rounded up.
                EXPECT_EQ(sizes.size(), (length + limit - 1) / limit);
                for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
                    EXPECT_EQ(sizes[i], limit);
                // The last chunk holds whatever the full chunks leave over.
                EXPECT_EQ(sizes.back(), length - (sizes.size() - 1) * limit);
                std::string why;
                const auto ref = pngtest::DecodeWithLibpng(saved, &why);
                ASSERT_TRUE(ref) << why;
                // libpng's reading of the saved file must match the samples the codec holds for
                // the picture.
                EXPECT_EQ(pngtest::FirstDifference(*png, *ref), "");
            }
        }
    }
    EXPECT_GT(wholeCuts, 0);
    EXPECT_GT(halfCuts, 0) << "no stream of an even length: pick another seed";
}

// ---------------------------------------------------------------------------
// Chunks.

TEST(PngWrite, AncillaryChunksAreRebuiltFromTheirFields) {
    // tEXt payload: keyword, a zero separator, then the text.
    Bytes text = {'T', 'i', 't', 'l', 'e', 0, 'H', 'a', 'l', 'l', 'o'};
    std::string longText;
    for (int i = 0; i < 1000; ++i)
        longText += static_cast<char>('a' + (i * 7) % 26);
    // zTXt payload header: keyword, zero separator, compression method 0, followed by the zlib
    // stream.
    Bytes ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const Bytes packed = pngtest::Zlib(Bytes(longText.begin(), longText.end()));
    ztxt.insert(ztxt.end(), packed.begin(), packed.end());
    const Bytes unknown = {1, 2, 3, 0, 250};
    const Bytes phys = {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
    const Bytes file = MakePng(2, 1, 8, 0, {{7, 8}},
                               {{"tEXt", text}, {"tIME", {7, 0xE3, 5, 6, 7, 8}}, {"prVt", unknown}},
                               {{"zTXt", ztxt}, {"pHYs", phys}});
    auto png = Load(file);
    const auto chunks = ParseChunks(Save(*png));
    // Chunks keep their order and their side of IDAT; the unknown prVt chunk is carried through as
    // well.
    ASSERT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "tEXt", "tIME", "prVt", "IDAT",
                                                       "zTXt", "pHYs", "IEND"}));
    EXPECT_EQ(chunks[1].data, text);
    // The 6-byte tIME given on input comes back as 7 zero bytes.
    EXPECT_EQ(chunks[2].data, Bytes(7, 0)) << "a 6-byte tIME is written as 7 zero bytes";
    EXPECT_EQ(chunks[3].data, unknown);
    EXPECT_EQ(chunks[6].data, phys);
    const Bytes& z = chunks[5].data;
    ASSERT_GT(z.size(), 9u);
    EXPECT_EQ(Bytes(z.begin(), z.begin() + 9), (Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0}));
    // The zTXt stream need not match the input bytes; only its decompressed text must.
    const Bytes unpacked = Inflate(Bytes(z.begin() + 9, z.end()));
    EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), longText);
}

// With gamma 1.0 the codec stores palette and key through its gamma tables, so saving must undo
// that to write the original bytes.
TEST(PngWrite, PaletteAndKeysGoBackThroughTheGammaTable) {
    // gAMA 1.0: display values differ from file values, and saving maps them back.
    const Bytes plte = {0, 0, 0, 64, 128, 200, 255, 255, 255};
    const Bytes file = MakePng(3, 1, 8, 3, {{0, 1, 2}},
                               {{"gAMA", {0, 1, 0x86, 0xA0}}, {"PLTE", plte}, {"tRNS", {255, 0}}});
    auto png = Load(file);
    // Precondition: the forward table must change this value, or the test would pass without the
    // backward mapping doing anything.
    ASSERT_NE(png->GammaForward[64], 64);
    const auto chunks = ParseChunks(Save(*png));
    ASSERT_EQ(Types(chunks),
              (std::vector<std::string>{"IHDR", "gAMA", "PLTE", "tRNS", "IDAT", "IEND"}));
    EXPECT_EQ(chunks[1].data, (Bytes{0, 1, 0x86, 0xA0}));
    EXPECT_EQ(chunks[2].data, plte);
    EXPECT_EQ(chunks[3].data, (Bytes{255, 0}));
}

// Three choices for chunks beside the picture: a suggested palette of a
// truecolour picture goes back as read, an empty palette tRNS is left out, and
// a truecolour key takes the samples' road through both gamma tables.
TEST(PngWrite, ChunksBesideThePictureKeepTheirMeaning) {
    const Bytes gama = {0, 1, 0x86, 0xA0}; // gamma 1.0: GammaForward merges 254 and 255
    const Bytes suggested = {0, 0, 0, 64, 128, 200, 254, 254, 254};
    auto truecolour =
        Load(MakePng(2, 1, 8, 2, {{254, 128, 0, 20, 64, 254}},
                     {{"gAMA", gama}, {"PLTE", suggested}, {"tRNS", {0, 254, 0, 128, 0, 0}}}));
    // Forward then backward gamma maps 254 to 255, so the key's value 254 changes on writing.
    ASSERT_EQ(truecolour->GammaBackward[truecolour->GammaForward[254]], 255);
    const auto chunks = ParseChunks(Save(*truecolour));
    ASSERT_EQ(Types(chunks),
              (std::vector<std::string>{"IHDR", "gAMA", "PLTE", "tRNS", "IDAT", "IEND"}));
    EXPECT_EQ(chunks[2].data, suggested);
    // The tRNS key (254, 128, 0) matches the first pixel; both go through the tables and become
    // (255, 128, 0), so that pixel stays transparent.
    EXPECT_EQ(chunks[3].data, (Bytes{0, 255, 0, 128, 0, 0})) << "the key moves with its pixels";
    const Bytes rows = ImageData(chunks);
    // One filter byte and two RGB pixels: 7 bytes.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(Bytes(rows.begin() + 1, rows.begin() + 4), (Bytes{255, 128, 0}));

    // An empty tRNS for a palette picture is dropped on saving.
    auto palette = Load(MakePng(1, 1, 8, 3, {{0}}, {{"PLTE", {1, 2, 3}}, {"tRNS", {}}}));
    EXPECT_EQ(Types(ParseChunks(Save(*palette))),
              (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
}

TEST(PngWrite, TwoBitGreyIsWrittenAsFourBitWithItsKeyWidened) {
    // Samples 0, 1, 2, 3 and the key 2.
    const Bytes file = MakePng(4, 1, 2, 0, {{0b00011011}}, {{"tRNS", {0, 2}}});
    auto png = Load(file);
    const Bytes saved = Save(*png);
    // After saving, the stored picture itself reports depth 4.
    EXPECT_EQ(png->HeaderChunk().BitDepth, 4);
    const auto chunks = ParseChunks(saved);
    ASSERT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "tRNS", "IDAT", "IEND"}));
    EXPECT_EQ(chunks[0].data[8], 4);
    // The key is scaled with the samples: 2 * 5 = 10.
    EXPECT_EQ(chunks[1].data, (Bytes{0, 10}));
    // 4-bit samples 0, 5, 10, 15 pack as 0x05, 0xAF; Sub with one byte per step stores 0x05 and
    // 0xAF - 0x05.
    EXPECT_EQ(ImageData(chunks), (Bytes{1, 0x05, 0xAF - 0x05})) << "samples 0, 5, 10, 15 with Sub";
    // A second save must not scale the already widened key again.
    EXPECT_EQ(Save(*png), saved) << "the key is widened once, not on every save";
}

TEST(PngWrite, IncompletePicturesAreRefusedBeforeAnyByte) {
    platform::TMemoryStream out;
    TPNGObject empty;
    // An object with no header is refused before any byte reaches the stream.
    EXPECT_THROW(empty.SaveToStream(out), pngimage::EPNGHeaderNotPresent);
    EXPECT_EQ(out.Size(), 0u);

    auto png = Load(MakePng(2, 2, 8, 0, {{1, 2}, {3, 4}}));
    // The width no longer matches the pixel storage, so the header is refused.
    png->HeaderChunk().Width = 3; // fields no longer describing the storage
    EXPECT_THROW(png->SaveToStream(out), pngimage::EPngInvalidIHDR);
    png->HeaderChunk().Width = 0;
    EXPECT_THROW(png->SaveToStream(out), pngimage::EPngInvalidIHDR);
    // Neither refused save wrote anything.
    EXPECT_EQ(out.Size(), 0u);

    png->HeaderChunk().Width = 2;
    png->ResizeCanvas(3, 1); // storage and fields move together
    // Decoded with Sub, the bytes give samples 1, 2 and 0: the top row kept and the new pixel 0.
    EXPECT_EQ(ImageData(ParseChunks(Save(*png))), (Bytes{1, 1, 1, 254}));
}

TEST(PngWrite, MemoryRefusalIsThePlatformsOutOfMemoryError) {
    auto png = Load(MakePng(1, 1, 8, 0, {{42}}));
    // The limit sizes the output buffer, so a 2 GiB limit triggers the refusal even for a 1x1
    // picture.
    png->SetIdatSizeLimit(INT32_MAX); // an output buffer of 2 GiB is refused, never allocated
    platform::TMemoryStream out;
    try {
        png->SaveToStream(out);
        ADD_FAILURE() << "saved";
    } catch (const platform::EOutOfMemory& e) {
        // The message is the platform's own out-of-memory text, not a codec message.
        EXPECT_STREQ(e.what(), "Zu wenig Arbeitsspeicher");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // Signature and IHDR were written before the refusal, but no IDAT or IEND.
    EXPECT_EQ(Types(ParseChunks(out.Bytes())), std::vector<std::string>{"IHDR"})
        << "nothing of the image data is written";
}

TEST(PngWrite, FailedSaveLeavesTheExistingFile) {
    testsupport::TempDir dir;
    const std::string path = dir.File("bild.png");
    const Bytes old = MakePng(1, 1, 8, 0, {{42}});
    testsupport::WriteFileBytes(path, old);
    TPNGObject empty;
    // A failing save must leave the old file untouched and no extra file beside it.
    EXPECT_THROW(empty.SaveToFile(path), pngimage::EPNGHeaderNotPresent);
    EXPECT_EQ(testsupport::ReadFileBytes(path), old);
    // Exactly one entry in the directory: the old file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    auto png = Load(MakePng(1, 1, 8, 0, {{7}}));
    png->SaveToFile(path);
    // A successful save replaces the file's contents.
    EXPECT_EQ(Load(testsupport::ReadFileBytes(path))->HeaderChunk().PixelRow(0)[0], 7);
}

// ---------------------------------------------------------------------------
// Round trips over PngSuite, checked against libpng.

struct LibpngImage {
    // Picture size, samples per pixel, sample depth and the colour type from the file.
    std::uint32_t width = 0, height = 0;
    int channels = 0, depth = 0, fileColourType = 0;
    // 16-bit samples are joined from two bytes, 8-bit ones taken as they are.
    std::vector<std::uint16_t> samples; // row-major, channels per pixel
};

// libpng's decoding with palette, low bit depths and tRNS expanded, 16 bits
// kept. Throws std::runtime_error with libpng's message on any error.
LibpngImage DecodeWithLibpng(const Bytes& file) {
    std::string error;
    // The third argument requests the expansions described above.
    const auto ref = pngtest::DecodeWithLibpng(file, &error, true);
    if (!ref) throw std::runtime_error("libpng: " + error);
    LibpngImage img{ref->width, ref->height, ref->channels, ref->bitDepth, ref->colourType, {}};
    // At depth 16 each sample spans two bytes, high byte first; 0x12, 0x34 becomes 0x1234.
    const std::size_t step = img.depth == 16 ? 2 : 1;
    for (const auto& row : ref->rows)
        for (std::size_t i = 0; i + step <= row.size(); i += step)
            img.samples.push_back(step == 2 ? std::uint16_t(row[i] << 8 | row[i + 1]) : row[i]);
    return img;
}

// The chunk types a loaded and saved file keeps: cHRM and the IDATs after the first go.
std::vector<std::string> ExpectedTypes(const Bytes& file) {
    std::vector<std::string> types;
    bool idat = false;
    for (const std::string& t : Types(ParseChunks(file))) {
        if (t == "cHRM" || (t == "IDAT" && idat)) continue;
        idat = idat || t == "IDAT";
        types.push_back(t);
    }
    return types;
}

std::vector<std::string> ListTypes(const TPNGObject& png) {
    std::vector<std::string> types;
    // Chunk type codes in the order the loaded picture holds them.
    for (std::int32_t i = 0; i < png.ChunkList().Count(); ++i) {
        const auto& code = png.ChunkList().Item(i)->TypeCode;
        types.emplace_back(code.begin(), code.end());
    }
    return types;
}

// Compares the pixel storage of two pictures; a message names the first difference.
std::string StorageDifference(const TPNGObject& a, const TPNGObject& b) {
    // Checks header fields, stride and each plane in turn and returns the name of the first that
    // differs, or an empty string when all match.
    const auto& x = a.HeaderChunk();
    const auto& y = b.HeaderChunk();
    if (x.Width != y.Width || x.Height != y.Height || x.ColourType != y.ColourType ||
        x.BitDepth != y.BitDepth)
        return "header fields";
    if (x.RowStride() != y.RowStride()) return "row stride";
    const std::size_t planeBytes = std::size_t(x.RowStride()) * x.Height;
    if (std::memcmp(x.PixelRows(), y.PixelRows(), planeBytes) != 0) return "PixelRows";
    // The alpha plane has one byte per pixel; both pictures must have one or neither.
    if (!x.AlphaPlane() != !y.AlphaPlane() ||
        (x.AlphaPlane() &&
         std::memcmp(x.AlphaPlane(), y.AlphaPlane(), std::size_t{x.Width} * x.Height) != 0))
        return "AlphaPlane";
    // The low-byte plane has the same size as the pixel rows.
    if (!x.LowBytePlane() != !y.LowBytePlane() ||
        (x.LowBytePlane() && std::memcmp(x.LowBytePlane(), y.LowBytePlane(), planeBytes) != 0))
        return "LowBytePlane";
    const auto used = x.BitmapInfo.bmiHeader.biClrUsed;
    if (used != y.BitmapInfo.bmiHeader.biClrUsed) return "colour count";
    // Only the used colour-table entries are compared, and never more than 256.
    for (std::uint32_t i = 0; i < used && i < 256; ++i) {
        const auto &p = x.BitmapInfo.bmiColors[i], &q = y.BitmapInfo.bmiColors[i];
        if (p.rgbRed != q.rgbRed || p.rgbGreen != q.rgbGreen || p.rgbBlue != q.rgbBlue)
            return "colour table";
    }
    if (!(x.Palette() == y.Palette())) return "palette";
    return {};
}

// What libpng should see in the saved file for one pixel of the original:
// colour samples went through GammaForward on reading and GammaBackward on
// writing (identity without gAMA; with it, neighbours may merge); grey passes
// unchanged; 16-bit alpha keeps its high byte only. A truecolour key moves
// with the colours, so a pixel is transparent where its written colour is
// the written key.
std::vector<std::uint16_t> ExpectedPixel(const LibpngImage& img, const TPNGObject& png,
                                         const std::vector<std::uint16_t>& trueKey,
                                         std::size_t pixel) {
    // The reference sample values for one pixel, copied so they can be adjusted.
    const std::uint16_t* in = img.samples.data() + pixel * img.channels;
    std::vector<std::uint16_t> out(in, in + img.channels);
    // g8 sends an 8-bit value forward and back through the gamma tables; 16-bit samples are
    // handled one byte at a time.
    auto g8 = [&](int v) { return png.GammaBackward[png.GammaForward[v]]; };
    auto g = [&](std::uint16_t v) {
        return img.depth == 8 ? g8(v) : static_cast<std::uint16_t>(g8(v >> 8) << 8 | g8(v & 0xFF));
    };
    const bool colour = img.channels >= 3;
    // Only colour samples go through the tables; grey is left as it was.
    if (colour)
        for (int c = 0; c < 3; ++c)
            out[c] = g(in[c]);
    const bool hasAlpha = img.channels == 2 || img.channels == 4;
    if (!hasAlpha) return out;
    std::uint16_t& alpha = out.back();
    const std::uint16_t opaque = img.depth == 16 ? 0xFFFF : 0xFF;
    if (img.fileColourType == 4 || img.fileColourType == 6) {
        // A 16-bit alpha of 0x5678 is expected back as 0x5600.
        if (img.depth == 16) alpha &= 0xFF00;
    } else if (img.fileColourType == 2 && trueKey.size() == 3) {
        const bool keyed =
            out[0] == g(trueKey[0]) && out[1] == g(trueKey[1]) && out[2] == g(trueKey[2]);
        alpha = keyed ? 0 : opaque;
    }
    return out;
}

TEST(PngWrite, PngSuiteRoundTripsAndLibpngAgrees) {
    // Valid suite files only: names starting with 'x' are the corrupted ones.
    REQUIRE_TESTDATA("pngsuite");
    int files = 0, roundTrips = 0, libpngAccepted = 0, samplesEqual = 0, withGamma = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(testsupport::TestDataDir() / "pngsuite")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".png" || name[0] == 'x') continue;
        SCOPED_TRACE(name);
        ++files;
        const Bytes original = testsupport::ReadFileBytes(entry.path());
        const LibpngImage reference = DecodeWithLibpng(original);
        bool hasGamma = false;
        std::vector<std::uint16_t> trueKey;
        for (const Chunk& c : ParseChunks(original)) {
            hasGamma = hasGamma || c.type == "gAMA";
            // A 6-byte tRNS is a truecolour key: three 16-bit samples, high byte first.
            if (c.type == "tRNS" && c.data.size() == 6)
                for (int i = 0; i < 3; ++i)
                    trueKey.push_back(std::uint16_t(c.data[2 * i] << 8 | c.data[2 * i + 1]));
        }
        withGamma += hasGamma;
        auto a = Load(original);
        if (!hasGamma) {
            // Without gAMA the tables must round-trip every value, so samples reach the saved file
            // unchanged.
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(a->GammaBackward[a->GammaForward[v]], v);
        }
        const bool interlaced = a->Interlacing() == pngimage::TInterlaceMethod::Adam7;
        // As read; then with the other interlacing and every filter type competing.
        for (int variant = 0; variant < 2; ++variant) {
            SCOPED_TRACE(variant == 0 ? "as read" : "other interlacing, all filters");
            if (variant == 1) {
                a->SetInterlacing(interlaced ? pngimage::TInterlaceMethod::None
                                             : pngimage::TInterlaceMethod::Adam7);
                // 0x1F sets the low five bits of the filter set, the mask this variant treats as
                // all filters.
                a->SetFilterSet(0x1F);
            }
            const Bytes saved = Save(*a);
            // Saving twice must give the same bytes, so the first save left the object unchanged.
            ASSERT_EQ(Save(*a), saved) << "saving twice gives other bytes";
            auto b = Load(saved);
            const std::string diff = StorageDifference(*a, *b);
            EXPECT_EQ(diff, "");
            EXPECT_EQ(ListTypes(*b), ExpectedTypes(original));
            // A round trip counts only when both storage and the chunk list match.
            roundTrips += diff.empty() && ListTypes(*b) == ExpectedTypes(original);

            LibpngImage theirs;
            try {
                theirs = DecodeWithLibpng(saved);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                // A save libpng rejects has no samples to compare, so the comparison is skipped
                // for it.
                continue;
            }
            ++libpngAccepted;
            ASSERT_EQ(theirs.width, reference.width);
            ASSERT_EQ(theirs.height, reference.height);
            ASSERT_EQ(theirs.channels, reference.channels);
            ASSERT_EQ(theirs.depth, reference.depth);
            std::size_t mismatches = 0, first = 0;
            const std::size_t pixels = std::size_t{reference.width} * reference.height;
            for (std::size_t i = 0; i < pixels; ++i) {
                const auto want = ExpectedPixel(reference, *a, trueKey, i);
                const auto* got = theirs.samples.data() + i * theirs.channels;
                // Counts every mismatch but remembers only the index of the first.
                if (!std::equal(want.begin(), want.end(), got) && mismatches++ == 0) first = i;
            }
            EXPECT_EQ(mismatches, 0u) << "first at pixel " << first;
            samplesEqual += mismatches == 0;
        }
    }
    RecordProperty("files", files);
    RecordProperty("roundTrips", roundTrips);
    RecordProperty("libpngAccepted", libpngAccepted);
    std::printf(
        "PngSuite: %d files, %d with gAMA; %d of %d saves round-trip, %d accepted by libpng, "
        "%d with the expected samples\n",
        files, withGamma, roundTrips, 2 * files, libpngAccepted, samplesEqual);
    // The suite is expected to hold 162 valid files.
    EXPECT_EQ(files, 162) << "161 test pictures and the suite's logo";
}

} // namespace
