// Pictures between TPNGObject and TBitmap: the chunks a bitmap gives, the
// file libpng reads back from them, and the bitmap every PngSuite picture
// gives, compared with libpng's decoding composited over white.
#include "PngBuilder.h"
#include "PngComposite.h"

#include "common/TestData.h"
#include "formats/png/pngimage.h"
#include "picture/Bitmap.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>

namespace {

using namespace pngimage;
using platform::TBitmap;
using platform::TPixelFormat;
using platform::TRect;
using platform::TRGBQuad;
using pngtest::Bytes;
using pngtest::ReferenceImage;

using pngtest::Composite;
using pngtest::Expected;
using pngtest::ReferencePixel;
using pngtest::Rgb;

// Writes the object through a memory stream and hands back the file bytes.
Bytes Save(TPNGObject& png) {
    platform::TMemoryStream out;
    png.SaveToStream(out);
    return out.TakeBytes();
}

struct FileChunk {
    std::string type;
    Bytes data;
};

// The chunks of a file as written, read without the codec.
std::vector<FileChunk> FileChunks(const Bytes& file) {
    std::vector<FileChunk> chunks;
    // Skips the 8-byte signature; each chunk takes its length plus 12 bytes (length, type, CRC),
    // and a tail shorter than 12 bytes ends the walk. Lengths are taken as written.
    for (std::size_t p = 8; p + 12 <= file.size();) {
        const std::uint32_t length = ReadBE32(&file[p]);
        chunks.push_back({std::string(file.begin() + std::ptrdiff_t(p) + 4,
                                      file.begin() + std::ptrdiff_t(p) + 8),
                          Bytes(file.begin() + std::ptrdiff_t(p) + 8,
                                file.begin() + std::ptrdiff_t(p + 8 + length))});
        p += 12 + length;
    }
    return chunks;
}

std::string TypeSequence(const std::vector<FileChunk>& chunks) {
    std::string s;
    for (const auto& c : chunks)
        if (s.empty() || c.type != "IDAT" || s.substr(s.size() - 4) != "IDAT")
            s += (s.empty() ? "" : " ") + c.type;
    return s;
}

// Returns the first chunk of the type, or nullptr when there is none.
const FileChunk* Find(const std::vector<FileChunk>& chunks, const std::string& type) {
    for (const auto& c : chunks)
        if (c.type == type) return &c;
    return nullptr;
}

// A bitmap of noise: random indices under a random table, or random bytes
// (the fourth byte of 32-bit pixels included).
TBitmap NoiseBitmap(TPixelFormat format, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    TBitmap bmp;
    bmp.SetPixelFormat(format);
    bmp.SetSize(w, h);
    // Indexed formats get random entries; the loop does nothing where the table is empty. Whole
    // strides are filled, padding included.
    for (auto& q : bmp.ColorTable())
        q = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), 0};
    for (int y = 0; y < h; ++y)
        for (std::size_t i = 0; i < bmp.RowStride(); ++i)
            bmp.ScanLine(y)[i] = std::uint8_t(rng());
    return bmp;
}

Rgb BitmapPixel(const TBitmap& bmp, int x, int y) {
    // ReadRowBGR gives BGR, so bytes are reversed into an RGB triple.
    std::vector<std::uint8_t> row(std::size_t(bmp.Width()) * 3);
    bmp.ReadRowBGR(y, row.data());
    return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
}

// ---------------------------------------------------------------------------
// From a bitmap.

TEST(BitmapToPng, HeaderAndChunksByBitmapDepth) {
    struct Case {
        TPixelFormat format;
        int depth, colourType;
        std::uint32_t paletteEntries;
    };
    // Indexed formats keep their depth as colour type 3 with 2^depth palette entries; every deeper
    // format becomes 8-bit truecolour, colour type 2, without a palette.
    const Case cases[] = {
        {TPixelFormat::pf1bit, 1, 3, 2},   {TPixelFormat::pf4bit, 4, 3, 16},
        {TPixelFormat::pf8bit, 8, 3, 256}, {TPixelFormat::pf15bit, 8, 2, 0},
        {TPixelFormat::pf16bit, 8, 2, 0},  {TPixelFormat::pf24bit, 8, 2, 0},
        {TPixelFormat::pf32bit, 8, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::BitsPerPixel(c.format));
        TBitmap bmp = NoiseBitmap(c.format, 640, 480, 1);
        // A key colour without Transparent set must not produce tRNS, so the expected sequences
        // contain none.
        bmp.SetTransparentColor(platform::RGB(1, 2, 3)); // without Transparent: no tRNS
        TPNGObject png;
        // Whatever the object held goes; its encoder settings stay.
        pngtest::Load(png, pngtest::Png(pngtest::Ihdr(1, 1, 8, 0), {0, 7},
                                        pngtest::Chunk("gAMA", pngtest::Be32(45455))));
        png.SetDeflateLevel(3);
        png.Assign(bmp);
        EXPECT_EQ(png.DeflateLevel(), 3);
        EXPECT_EQ(png.GammaForward[100], 100);
        const auto chunks = FileChunks(Save(png));
        EXPECT_EQ(TypeSequence(chunks),
                  c.paletteEntries ? "IHDR PLTE IDAT IEND" : "IHDR IDAT IEND");
        const Bytes& ihdr = chunks.at(0).data;
        EXPECT_EQ(ihdr,
                  pngtest::Concat({pngtest::Be32(640),
                                   pngtest::Be32(480),
                                   {std::uint8_t(c.depth), std::uint8_t(c.colourType), 0, 0, 0}}));
        if (c.paletteEntries) {
            EXPECT_EQ(Find(chunks, "PLTE")->data.size(), 3 * c.paletteEntries);
        }
    }
}

// The written file, read by libpng, holds exactly the bitmap's colours; an
// indexed bitmap keeps its indices and its own colour table.
TEST(BitmapToPng, LibpngReadsTheBitmapsPixels) {
    for (TPixelFormat format :
         {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf16bit,
          TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        SCOPED_TRACE(platform::BitsPerPixel(format));
        TBitmap bmp = NoiseBitmap(format, 37, 11, 7);
        // Only the 8-bit case is top-down, so both row orders are read back.
        bmp.SetTopDown(format == TPixelFormat::pf8bit); // rows in either order
        TPNGObject png;
        png.Assign(bmp);
        std::string error;
        const auto ref = pngtest::DecodeWithLibpng(Save(png), &error);
        ASSERT_TRUE(ref) << error;
        const bool indexed = bmp.BitsPerPixel() <= 8;
        // Up to 8 bits per pixel the file must be a palette picture; deeper bitmaps must give
        // truecolour.
        ASSERT_EQ(ref->colourType, indexed ? 3 : 2);
        if (indexed) {
            ASSERT_EQ(ref->palette.size(), 3 * bmp.ColorTable().size());
            for (std::size_t i = 0; i < bmp.ColorTable().size(); ++i)
                EXPECT_EQ(
                    (Rgb{ref->palette[3 * i], ref->palette[3 * i + 1], ref->palette[3 * i + 2]}),
                    (Rgb{bmp.ColorTable()[i].rgbRed, bmp.ColorTable()[i].rgbGreen,
                         bmp.ColorTable()[i].rgbBlue}));
        }
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x) {
                ASSERT_EQ(ReferencePixel(*ref, std::uint32_t(x), std::uint32_t(y)),
                          BitmapPixel(bmp, x, y))
                    << "pixel " << x << "," << y;
                if (indexed) {
                    const int bits = bmp.BitsPerPixel();
                    // Unpacks the index as PNG packs it, leftmost pixel in the high bits: for 4
                    // bits and x = 1 the shift is 8 - 4 - 4 = 0, the low nibble; for 1 bit and x =
                    // 3 it is 8 - 1 - 3 = 4.
                    const unsigned byte = bmp.ScanLine(y)[x * bits / 8];
                    const unsigned index =
                        bits == 8 ? byte : (byte >> (8 - bits - x * bits % 8)) & ((1u << bits) - 1);
                    ASSERT_EQ(ref->rows[std::size_t(y)][std::size_t(x)], index);
                }
            }
    }
}

TEST(BitmapToPng, ShortColourTableGivesFullPaletteWithBlackRest) {
    TBitmap bmp;
    bmp.SetPixelFormat(TPixelFormat::pf8bit);
    bmp.SetSize(4, 2);
    // Only 20 entries are given for an 8-bit bitmap; the palette must still have 256, the rest
    // black.
    bmp.ColorTable().resize(20);
    for (std::size_t i = 0; i < 20; ++i)
        bmp.ColorTable()[i] = {std::uint8_t(i), std::uint8_t(2 * i), 200, 0};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            bmp.ScanLine(y)[x] = std::uint8_t(4 * y + x);
    TPNGObject png;
    png.Assign(bmp);
    const auto chunks = FileChunks(Save(png));
    const Bytes& plte = Find(chunks, "PLTE")->data;
    ASSERT_EQ(plte.size(), 3u * 256);
    // The brace order fills blue, green, red, so entry 19, set to {19, 38, 200}, comes out in PLTE
    // as 200, 38, 19.
    EXPECT_EQ((Bytes(plte.begin() + 3 * 19, plte.begin() + 3 * 20)), (Bytes{200, 38, 19}));
    EXPECT_TRUE(
        std::all_of(plte.begin() + 3 * 20, plte.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(BitmapToPng, TransparencyChunkFromTheKeyColour) {
    struct Case {
        const char* what;
        TPixelFormat format;
        bool transparent;
        platform::TColor key;
        std::optional<Bytes> payload;
    };
    // Truecolour keys are written as three 16-bit samples; palette keys as one alpha byte per
    // entry up to the key index, 255 before it and 0 at it, so index 3 gives four bytes. With two
    // equal entries the lower index wins; a key in no entry, or no Transparent flag, gives no
    // tRNS.
    const Case cases[] = {
        {"truecolour key", TPixelFormat::pf24bit, true, platform::RGB(10, 20, 30),
         Bytes{0, 10, 0, 20, 0, 30}},
        {"32-bit key", TPixelFormat::pf32bit, true, platform::RGB(255, 0, 7),
         Bytes{0, 255, 0, 0, 0, 7}},
        {"table entry 3", TPixelFormat::pf4bit, true, platform::RGB(1, 2, 3),
         Bytes{255, 255, 255, 0}},
        {"first of equal entries", TPixelFormat::pf8bit, true, platform::RGB(9, 9, 9),
         Bytes{255, 255, 255, 0}},
        {"key in no entry", TPixelFormat::pf8bit, true, platform::RGB(250, 1, 250), std::nullopt},
        {"not transparent", TPixelFormat::pf24bit, false, platform::RGB(10, 20, 30), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap bmp;
        bmp.SetPixelFormat(c.format);
        bmp.SetSize(3, 2);
        if (bmp.BitsPerPixel() <= 8) {
            for (auto& q : bmp.ColorTable())
                q = {100, 100, 100, 0};
            // Entry 3 holds the key; entry 5 holds 9, 9, 9 too in one case.
            bmp.ColorTable()[3] =
                platform::QuadOf(c.key == platform::RGB(9, 9, 9) ? c.key : platform::RGB(1, 2, 3));
            bmp.ColorTable()[5] = platform::QuadOf(platform::RGB(9, 9, 9));
        }
        bmp.Transparent = c.transparent;
        bmp.SetTransparentColor(c.key);
        TPNGObject png;
        png.Assign(bmp);
        const Bytes file = Save(png);
        const auto chunks = FileChunks(file);
        const FileChunk* trns = Find(chunks, "tRNS");
        ASSERT_EQ(trns != nullptr, c.payload.has_value());
        if (!trns) continue;
        EXPECT_EQ(trns->data, *c.payload);
        // After Assign the object itself reports the key as a colour key, and the file must still
        // decode in libpng.
        EXPECT_EQ(png.TransparencyKind(), TTransparencyKind::ColourKey);
        EXPECT_EQ(png.KeyColour(), c.key);
        std::string error;
        EXPECT_TRUE(pngtest::DecodeWithLibpng(file, &error)) << error;
    }
}

TEST(BitmapToPng, BitmapWithoutPictureIsRefusedBeforeAnythingChanges) {
    TPNGObject png;
    // A 2 x 2 truecolour bitmap leaves three chunks: IHDR, IDAT, IEND.
    png.Assign(NoiseBitmap(TPixelFormat::pf24bit, 2, 2, 3));
    for (const TBitmap& empty : {TBitmap(), NoiseBitmap(TPixelFormat::pf8bit, 5, 0, 1)}) {
        try {
            png.Assign(empty);
            ADD_FAILURE() << "assigned";
        } catch (const platform::EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Die Bitmap enthält kein Bild.");
        }
        // Neither a bitmap without size nor one of height 0 changes the chunks or the width held
        // from the earlier Assign.
        EXPECT_EQ(png.ChunkList().Count(), 3);
        EXPECT_EQ(png.Width(), 2);
    }
}

// ---------------------------------------------------------------------------
// To a bitmap.

Bytes Rows(std::initializer_list<Bytes> rows) {
    Bytes out;
    for (const Bytes& r : rows)
        out.push_back(0), out.insert(out.end(), r.begin(), r.end());
    return out;
}

TEST(PngToBitmap, AlphaIsBlendedOverWhite) {
    TPNGObject png;
    // Three RGBA pixels: red at alpha 128, a colour at alpha 0, an opaque colour.
    pngtest::Load(png, pngtest::Png(pngtest::Ihdr(3, 1, 8, 6),
                                    Rows({{255, 0, 0, 128, 1, 2, 3, 0, 10, 20, 30, 255}})));
    TBitmap bmp;
    png.AssignTo(bmp);
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_FALSE(bmp.Transparent);
    // Over white, green is (0 * 128 + 255 * 127) / 255 = 127, rounded down; alpha 0 gives pure
    // white.
    EXPECT_EQ(BitmapPixel(bmp, 0, 0), (Rgb{255, 127, 127}));
    EXPECT_EQ(BitmapPixel(bmp, 1, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(BitmapPixel(bmp, 2, 0), (Rgb{10, 20, 30}));

    // Over black the same formula gives the colour's half, rounded down.
    TBitmap black;
    black.SetSize(3, 1);
    black.Canvas().FillRect({0, 0, 3, 1}, 0);
    auto canvas = black.Canvas();
    png.Draw(canvas, {0, 0, 3, 1});
    EXPECT_EQ(BitmapPixel(black, 0, 0), (Rgb{128, 0, 0}));
    EXPECT_EQ(BitmapPixel(black, 1, 0), (Rgb{0, 0, 0}));
    // A rectangle without width or height draws nothing and raises nothing.
    png.DrawAlphaBlended(canvas, {2, 0, 2, 1});
    png.DrawAlphaBlended(canvas, {0, 1, 3, 1});
    // The opaque pixel drawn earlier remains.
    EXPECT_EQ(BitmapPixel(black, 2, 0), (Rgb{10, 20, 30}));
    // A work bitmap that cannot be held is refused before anything is drawn.
    EXPECT_THROW(png.DrawAlphaBlended(canvas, {0, 0, 100000, 100000}), EPNGOutMemory);
    EXPECT_EQ(BitmapPixel(black, 0, 0), (Rgb{128, 0, 0}));
}

// A palette picture whose single key entry is only partly transparent is of
// kind ColourKey, but has no key colour (it would be black): it is blended
// over white like graded alpha, and its black pixels stay black.
TEST(PngToBitmap, LonePartlyTransparentEntryIsBlended) {
    TPNGObject png;
    // tRNS lists alpha 255 for entry 0 and 128 for entry 1; entry 2 has none and is opaque.
    pngtest::Load(png, pngtest::Png(pngtest::Ihdr(3, 1, 8, 3), Rows({{0, 1, 2}}),
                                    pngtest::Concat(
                                        {pngtest::Chunk("PLTE", {0, 0, 0, 200, 100, 0, 10, 20, 30}),
                                         pngtest::Chunk("tRNS", {255, 128})})));
    ASSERT_EQ(png.TransparencyKind(), TTransparencyKind::ColourKey);
    EXPECT_TRUE(png.Transparent());
    EXPECT_EQ(png.DrawingKind(), TTransparencyKind::Alpha);
    TBitmap bmp;
    png.AssignTo(bmp);
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_FALSE(bmp.Transparent);
    EXPECT_EQ(BitmapPixel(bmp, 0, 0), (Rgb{0, 0, 0}));
    // Entry 1, 200, 100, 0 at alpha 128 over white: (200 * 128 + 255 * 127) / 255 = 227, (100 *
    // 128 + 32385) / 255 = 177, 32385 / 255 = 127, each rounded down.
    EXPECT_EQ(BitmapPixel(bmp, 1, 0), (Rgb{227, 177, 127}));
    EXPECT_EQ(BitmapPixel(bmp, 2, 0), (Rgb{10, 20, 30}));
}

// A palette picture keeps its palette and indices; entries of the key
// colour turn white, also one whose index is not the transparent one.
TEST(PngToBitmap, PalettePictureKeepsItsColoursAndWhitensTheKey) {
    const Bytes palette = {255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255};
    TPNGObject png;
    // tRNS makes entry 2, red, the transparent one; entry 0 is red too and so is whitened as well,
    // while entry 3, with no tRNS byte, stays opaque blue.
    pngtest::Load(png, pngtest::Png(pngtest::Ihdr(4, 1, 8, 3), Rows({{0, 1, 2, 3}}),
                                    pngtest::Concat({pngtest::Chunk("PLTE", palette),
                                                     pngtest::Chunk("tRNS", {255, 255, 0})})));
    TBitmap bmp;
    png.AssignTo(bmp);
    ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf8bit);
    const TRGBQuad white{255, 255, 255, 0};
    EXPECT_EQ(bmp.ColorTable()[0], white);
    EXPECT_EQ(bmp.ColorTable()[1], platform::QuadOf(platform::RGB(0, 255, 0)));
    EXPECT_EQ(bmp.ColorTable()[2], white);
    EXPECT_EQ(bmp.ColorTable()[3], platform::QuadOf(platform::RGB(0, 0, 255)));
    EXPECT_EQ((Bytes(bmp.ScanLine(0), bmp.ScanLine(0) + 4)), (Bytes{0, 1, 2, 3}));
    EXPECT_TRUE(bmp.Transparent);
    // The key reported is the original red, not the white written to the table.
    EXPECT_EQ(bmp.TransparentColor(), platform::RGB(255, 0, 0));
}

TEST(PngToBitmap, FourGreysStayFourDistinctGreys) {
    TPNGObject png;
    // Two bits per pixel holding 0, 1, 2 and 3 must land in a 4-bit bitmap as 0, 85, 170 and 255.
    pngtest::Load(png, pngtest::Png(pngtest::Ihdr(4, 1, 2, 0), Rows({{0b00011011}})));
    TBitmap bmp;
    png.AssignTo(bmp);
    ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf4bit);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(BitmapPixel(bmp, x, 0), (Rgb{85 * x, 85 * x, 85 * x}));
}

TEST(PngToBitmap, EmptyObjectDrawsNothingAndIsNoBitmap) {
    TPNGObject png;
    TBitmap bmp;
    bmp.SetSize(2, 2);
    auto canvas = bmp.Canvas();
    png.Draw(canvas, {0, 0, 2, 2});
    // The bitmap stays as it was, white here, when the empty object draws.
    EXPECT_EQ(BitmapPixel(bmp, 1, 1), (Rgb{255, 255, 255}));
    try {
        png.AssignTo(bmp);
        ADD_FAILURE() << "assigned";
    } catch (const platform::EConvertError& e) {
        EXPECT_STREQ(e.what(), "TPNGObject kann nicht zu TBitmap zugewiesen werden");
    }
    // With no IHDR there is no pixel format to choose.
    EXPECT_THROW(png.BitmapPixelFormatFor(), EPNGHeaderNotPresent);
}

// ---------------------------------------------------------------------------
// PngSuite: the bitmap of every valid picture against libpng's samples put
// through the same mappings: gamma, high bytes of 16-bit samples, the grey
// ramp, key colours white, alpha over white in integers.

TEST(PngToBitmap, EveryValidPngSuitePictureGivesTheCompositedColours) {
    REQUIRE_TESTDATA("pngsuite");
    int checked = 0;
    int byKind[3] = {};
    for (const auto& entry :
         std::filesystem::directory_iterator(testsupport::TestDataDir() / "pngsuite")) {
        const std::string name = entry.path().filename().string();
        // Only .png files count; names starting with x are skipped as the invalid pictures.
        if (entry.path().extension() != ".png" || name[0] == 'x') continue;
        SCOPED_TRACE(name);
        const Bytes bytes = testsupport::ReadFileBytes(entry.path());
        std::string error;
        const auto ref = pngtest::DecodeWithLibpng(bytes, &error);
        ASSERT_TRUE(ref) << error;
        TPNGObject png;
        pngtest::Load(png, bytes);
        TBitmap bmp;
        png.AssignTo(bmp);

        // Composite puts libpng's samples through the expected mappings; Expect gives kind, pixel
        // format, drawing kind and key for the picture.
        const Composite composite(*ref);
        const Expected& e = composite.Expect();
        ASSERT_EQ(png.TransparencyKind(), e.kind);
        ASSERT_EQ(bmp.PixelFormat(), e.format);
        ASSERT_EQ(bmp.Width(), int(ref->width));
        ASSERT_EQ(bmp.Height(), int(ref->height));
        // The bitmap is marked transparent exactly when the picture is drawn with a colour key,
        // and then its key must equal the expected one.
        EXPECT_EQ(bmp.Transparent, e.drawing == TTransparencyKind::ColourKey);
        if (bmp.Transparent) {
            EXPECT_EQ(bmp.TransparentColor(),
                      platform::RGB(std::uint8_t(e.key[0]), std::uint8_t(e.key[1]),
                                    std::uint8_t(e.key[2])));
        }
        for (std::uint32_t y = 0; y < ref->height; ++y)
            for (std::uint32_t x = 0; x < ref->width; ++x)
                ASSERT_EQ(BitmapPixel(bmp, int(x), int(y)), composite.Pixel(x, y))
                    << "pixel " << x << "," << y;
        ++checked;
        // byKind is indexed by the kind's value, counted as plain, colour key and alpha in the
        // line printed below.
        ++byKind[int(e.kind)];
    }
    // More than 150 pictures must have been checked, so an empty or partial directory cannot pass
    // unnoticed.
    EXPECT_GT(checked, 150);
    std::cout << "PngSuite pictures to bitmaps: " << checked << " (plain " << byKind[0]
              << ", colour key " << byKind[1] << ", alpha " << byKind[2] << ")\n";
}

} // namespace
