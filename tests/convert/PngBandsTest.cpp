// png2bmp and png2jpg hand the rows to the writer while they are decoded, in
// bands. Held against the road through the whole picture (LoadPngPicture and
// the writer of the whole bitmap): the same bytes for every file, the same
// error for every damaged one, and then nothing left in the folder but what
// was there before.
#include "LcmsProfile.h"
#include "PngBuilder.h"
#include "TestData.h"

#include "colour/ColourProfile.h"
#include "convert/uConvert.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <span>

namespace {

using pngtest::Bytes;
using pngtest::Chunk;
using pngtest::Concat;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
namespace fs = std::filesystem;

// 45 rows: two whole bands and a short one; an odd width pads the rows.
constexpr std::uint32_t kW = 37, kH = 45;

// Rows of pseudo-random samples; the filter types take turns, so Up, Average
// and Paeth rows look back across the bands' edges.
Bytes Rows(std::uint8_t depth, std::uint8_t colourType, std::uint32_t width = kW,
           std::uint32_t height = kH, unsigned indexLimit = 256) {
    // Samples per pixel follow the PNG colour type: 2 gives three, 4 gives two, 6 gives four, and
    // grey or palette give one. A row holds width × samples × depth bits rounded up to whole
    // bytes; for example, 37 grey pixels at 2 bits are 74 bits, so (74 + 7) / 8 = 10 bytes, the
    // last one half padding.
    const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const std::size_t rowBytes = (std::size_t{width} * channels * depth + 7) / 8;
    Bytes raw;
    // A fixed seed makes each call with the same arguments return the same bytes, so `rgb` below
    // can be built once and shared by several cases.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Palette rows unfiltered, so that the indices stay below the limit.
        raw.push_back(colourType == 3 ? 0 : static_cast<std::uint8_t>(y % 5));
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // Linear congruential step; bits 16 to 23 of the state become the sample.
            seed = seed * 1103515245u + 12345u;
            auto v = static_cast<std::uint8_t>(seed >> 16);
            // Only 8-bit palette samples are reduced, because at lower depths the palettes used
            // below have an entry for every possible index. With the default limit of 256 the
            // modulo changes nothing, which lets the last case reach indices past its four-entry
            // palette.
            if (colourType == 3 && depth == 8) v = static_cast<std::uint8_t>(v % indexLimit);
            raw.push_back(v);
        }
    }
    return raw;
}

// Entries are derived from their index, wrapping at 256, so neighbouring indices give different
// colours.
Bytes Palette(unsigned entries) {
    Bytes p;
    for (unsigned i = 0; i < entries; ++i)
        p.insert(p.end(), {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 11)});
    return Chunk("PLTE", p);
}

Bytes Gamma() {
    // PNG stores gamma times 100000 as a big-endian 32-bit value.
    return Chunk("gAMA", pngtest::Be32(45455));
}

Bytes Iccp(std::span<const std::uint8_t> icc) {
    const Bytes z = pngtest::Zlib(Bytes(icc.begin(), icc.end()));
    // iCCP holds a profile name, its zero terminator, compression method 0, then the
    // zlib-compressed profile.
    return Chunk("iCCP", Concat({pngtest::Text("profil"), {0, 0}, z}));
}

Bytes GreyProfile() {
    // Grey profile with a 1.8 gamma curve on the D50 white point; the curve is freed once the
    // profile has been saved to bytes.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    Bytes icc = testsupport::SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return icc;
}

// Header, chunks before the image data, the image data in IDAT chunks of
// 500 bytes, chunks after it, IEND.
Bytes File(const Bytes& ihdr, const Bytes& rows, const Bytes& before, const Bytes& after = {}) {
    // Splitting the zlib stream into IDAT chunks of 500 bytes lets larger images span several
    // chunks.
    return Concat({pngtest::Signature(), ihdr, before,
                   pngtest::IdatChunks(pngtest::Zlib(rows), 500), after, pngtest::Iend()});
}

// A name for SCOPED_TRACE and the complete file bytes.
struct Case {
    std::string name;
    Bytes file;
};

std::vector<Case> OwnCases() {
    using pngtest::Ihdr;
    // One profile chunk, shared by the cases that carry a profile before or after the image data.
    const Bytes adobe = Iccp(platform::AdobeRgbProfile());
    const Bytes rgb = Rows(8, 2);
    const Bytes plain = File(Ihdr(kW, kH, 8, 2), rgb, {});
    Bytes alphas;
    for (unsigned i = 0; i < 16; ++i)
        alphas.push_back(static_cast<std::uint8_t>(i * 17));
    // 200 alpha entries, all opaque except index 3.
    Bytes keyOnly(200, 255);
    keyOnly[3] = 0;
    // Row 0 uses filter type 0, so rgb[1], rgb[2] and rgb[3] are the first pixel's samples and the
    // key colour matches at least that pixel. "no IEND" drops the last 12 bytes, which are the
    // whole IEND chunk. "short by a row" declares kH + 1 rows over only kH rows of data.
    return {
        {"RGB 16 bits with an Adobe RGB profile", File(Ihdr(kW, kH, 16, 2), Rows(16, 2), adobe)},
        {"RGBA 8 bits with gAMA", File(Ihdr(kW, kH, 8, 6), Rows(8, 6), Gamma())},
        {"RGBA 16 bits with a profile", File(Ihdr(kW, kH, 16, 6), Rows(16, 6), adobe)},
        {"grey and alpha 16 bits with gAMA", File(Ihdr(kW, kH, 16, 4), Rows(16, 4), Gamma())},
        {"grey and alpha 8 bits", File(Ihdr(kW, kH, 8, 4), Rows(8, 4), {})},
        {"grey 8 bits with a grey profile", File(Ihdr(kW, kH, 8, 0), Rows(8, 0), Iccp(GreyProfile()))},
        {"grey 16 bits with gAMA", File(Ihdr(kW, kH, 16, 0), Rows(16, 0), Gamma())},
        {"grey 2 bits", File(Ihdr(kW, kH, 2, 0), Rows(2, 0), {})},
        {"palette 4 bits, partly transparent",
         File(Ihdr(kW, kH, 4, 3), Rows(4, 3), Concat({Palette(16), Chunk("tRNS", alphas)}))},
        {"palette 2 bits, partly transparent",
         File(Ihdr(kW, kH, 2, 3), Rows(2, 3), Concat({Palette(4), Chunk("tRNS", {0, 90})}))},
        {"palette 8 bits, one key, with a profile",
         File(Ihdr(kW, kH, 8, 3), Rows(8, 3, kW, kH, 200),
              Concat({adobe, Palette(200), Chunk("tRNS", keyOnly)}))},
        {"palette 1 bit with gAMA", File(Ihdr(kW, kH, 1, 3), Rows(1, 3), Concat({Gamma(), Palette(2)}))},
        {"RGB with a key colour",
         File(Ihdr(kW, kH, 8, 2), rgb, Chunk("tRNS", {0, rgb[1], 0, rgb[2], 0, rgb[3]}))},
        // Valid files whose pixels a chunk after the image data changes.
        {"tRNS after the image data",
         File(Ihdr(kW, kH, 4, 3), Rows(4, 3), Palette(16), Chunk("tRNS", alphas))},
        {"iCCP after the image data", File(Ihdr(kW, kH, 8, 2), rgb, {}, adobe)},
        {"gAMA and sRGB after the image data",
         File(Ihdr(kW, kH, 8, 2), rgb, Gamma(), Chunk("sRGB", {0}))},
        // Damaged after some bands were handed over.
        {"cut inside the image data", Bytes(plain.begin(), plain.begin() + plain.size() * 3 / 4)},
        {"image data short by a row", File(Ihdr(kW, kH + 1, 8, 2), rgb, {})},
        {"image data CRC wrong",
         Concat({pngtest::Signature(), Ihdr(kW, kH, 8, 2),
                 Chunk("IDAT", pngtest::Zlib(rgb), true), pngtest::Iend()})},
        {"no IEND", Bytes(plain.begin(), plain.end() - 12)},
        {"index past the palette, blended",
         File(Ihdr(kW, kH, 8, 3), Rows(8, 3), Concat({Palette(4), Chunk("tRNS", {0, 128})}))},
    };
}

// "" or the error's text.
std::string Outcome(const std::function<void()>& work) {
    // Any std::exception becomes its text with a prefix, so the two routes can be compared as
    // strings, message text included.
    try {
        work();
        return "";
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// File names directly inside dir, without recursion.
std::set<std::string> NamesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace

TEST(PngBands, SameBytesAndErrorsAsTheWholePicture) {
    std::vector<Case> cases = OwnCases();
    // The directory order is unspecified, so the suite files are sorted to run in the same order
    // each time.
    if (testsupport::HaveTestData("pngsuite")) {
        std::vector<fs::path> suite;
        for (const auto& e : fs::directory_iterator(testsupport::TestDataDir() / "pngsuite"))
            if (e.path().extension() == ".png") suite.push_back(e.path());
        std::sort(suite.begin(), suite.end());
        for (const auto& p : suite)
            cases.push_back({p.filename().string(), ReadFileBytes(p)});
        // Guards against a partly present suite folder silently shrinking the test.
        EXPECT_GT(suite.size(), 170u);
    }
    const platform::DeferredFolderSync quick; // a sync per file would take seconds
    TempDir dir;
    const fs::path whole = dir.Path() / "whole", banded = dir.Path() / "banded";
    fs::create_directory(whole);
    fs::create_directory(banded);
    const std::string source = dir.File("quelle.png");
    // Planted at the target before each banded conversion; a refused conversion must leave exactly
    // these bytes.
    const Bytes previous = {'a', 'l', 't'};
    int written = 0, refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(source, c.file);
        for (const auto kind : {convert::pkBmp, convert::pkJpg}) {
            const std::string name = kind == convert::pkBmp ? "bild.bmp" : "bild.jpg";
            SCOPED_TRACE(name);
            const std::string reference = (whole / name).string(), target = (banded / name).string();
            // Cleared before each run of the whole route, so no output of an earlier case stays in
            // its folder.
            fs::remove(reference);
            // Reference route: decode the whole picture into a bitmap, then write it. Its error
            // text, if any, is what the banded route must produce.
            const std::string expected = Outcome([&] {
                const auto bitmap = convert::LoadPngPicture(source);
                if (kind == convert::pkBmp)
                    convert::SaveBmpPicture(*bitmap, reference);
                else
                    convert::SaveJpgPicture(*bitmap, reference);
            });
            WriteFileBytes(target, previous);
            // Bands are decoded and written in one call. The outcome must equal the reference
            // exactly, error text included.
            EXPECT_EQ(Outcome([&] { convert::ConvertPicture(source, target, kind); }), expected);
            if (expected.empty()) {
                EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(reference));
                ++written;
            } else {
                EXPECT_EQ(ReadFileBytes(target), previous);
                ++refused;
            }
            // Only the target may remain in the folder, written or restored, so no temporary file
            // survives a success or a failure.
            EXPECT_EQ(NamesIn(banded), std::set<std::string>{name});
            // Removed so the next case starts from an empty folder.
            fs::remove(target);
        }
    }
    // Each case counts once per format, hence the factor 2. The floors make sure that both the
    // writing branch and the refusing branch were exercised.
    EXPECT_GE(written, 2 * 15);
    EXPECT_GE(refused, 2 * 5);
}
