// PngSuite: every valid file decodes like libpng does once this codec's
// storage mappings are applied; every corrupted file fails with a codec
// exception.
#include "LibpngReference.h"
#include "PngBuilder.h"

#include "common/TestData.h"
#include "png/pngimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace {

using namespace pngimage;
using pngtest::ReferenceImage;

// Collects the suite's valid or corrupted files; a corrupted one has a name starting with 'x'.
// They are sorted so the order is the same on every run.
std::vector<std::filesystem::path> SuiteFiles(bool corrupted) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(testsupport::TestDataDir() / "pngsuite")) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".png") continue;
        if ((name[0] == 'x') == corrupted) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The display mapping a gAMA value gives, computed independently of the codec.
TGammaTable ExpectedGamma(const std::optional<std::uint32_t>& gamma) {
    TGammaTable t;
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
    // No gAMA, or a zero value, gives the identity table.
    if (!gamma || *gamma == 0) return t;
    // The exponent is 1 / (gamma / 100000 × 2.2), and results are rounded to nearest. For gAMA
    // 100000 it is about 0.4545, and 128 maps to 255 × (128 / 255)^0.4545 ≈ 186.
    const long double e = 1.0L / ((*gamma / 100000.0L) * 2.2L);
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<std::uint8_t>(i == 0 ? 0 : std::nearbyint(std::pow(i / 255.0L, e) * 255.0L));
    return t;
}

// Reads pixel x of a row packed most significant bits first: for 2 bits and x = 5, bit 10 lies in
// byte 1, shifted right by 4 and masked with 3.
unsigned StoredIndex(const std::uint8_t* row, std::uint32_t x, unsigned bits) {
    if (bits == 8) return row[x];
    const unsigned bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The first difference between the codec's storage and libpng's samples, or "".
std::string FirstDifference(const TPNGObject& png, const ReferenceImage& ref) {
    // The checks run as size, gamma table, planes, pixels, colour table, and the first mismatch
    // ends the comparison.
    std::ostringstream why;
    const TChunkIHDR& h = png.HeaderChunk();
    if (h.Width != ref.width || h.Height != ref.height) return "size differs";
    const TGammaTable g = ExpectedGamma(ref.gamma);
    if (png.GammaForward != g) return "gamma table differs";
    const bool deep = ref.bitDepth == 16;
    const unsigned bits = h.StoredBitsPerPixel();
    // For 16 bits, libpng's rows hold each sample as two bytes, high byte first; lowByte picks the
    // second.
    auto sample = [&](std::uint32_t x, std::uint32_t y, int channel, bool lowByte = false) -> unsigned {
        const std::uint8_t* row = ref.rows[y].data();
        const std::size_t i = (std::size_t(x) * ref.channels + channel) * (deep ? 2 : 1);
        return deep ? row[i + (lowByte ? 1 : 0)] : row[i];
    };
    const bool alpha = ref.colourType == 4 || ref.colourType == 6;
    // An alpha plane must exist exactly for colour types 4 and 6, and a low-byte plane exactly for
    // 16-bit files.
    if (alpha != (h.AlphaPlane() != nullptr) || deep != (h.LowBytePlane() != nullptr)) return "planes differ";

    for (std::uint32_t y = 0; y < ref.height; ++y) {
        const std::uint8_t* out = h.PixelRow(y);
        for (std::uint32_t x = 0; x < ref.width; ++x) {
            unsigned expected[3], got[3], expectedLow[3] = {}, gotLow[3] = {};
            int n = 1;
            switch (ref.colourType) {
            case 0:
            case 3:
            case 4:
                expected[0] = sample(x, y, 0);
                // For 2-bit grey, the codec's stored value must be five times the sample, so 3 is
                // expected as 15.
                if (ref.colourType == 0 && ref.bitDepth == 2) expected[0] *= 5;
                got[0] = StoredIndex(out, x, bits);
                if (deep) expectedLow[0] = sample(x, y, 0, true), gotLow[0] = h.LowByteRow(y)[x];
                break;
            // The stored order is blue, green, red, hence channel 2 - c; the low bytes also go
            // through the gamma table.
            default: // 2, 6: blue, green, red through the gamma table
                n = 3;
                for (int c = 0; c < 3; ++c) {
                    expected[c] = g[sample(x, y, 2 - c)];
                    got[c] = out[3 * x + c];
                    if (deep) expectedLow[c] = g[sample(x, y, 2 - c, true)], gotLow[c] = h.LowByteRow(y)[3 * x + c];
                }
            }
            for (int c = 0; c < n; ++c)
                if (expected[c] != got[c] || expectedLow[c] != gotLow[c]) {
                    why << "pixel " << x << "," << y << " channel " << c << ": " << got[c] << "/" << gotLow[c]
                        << " instead of " << expected[c] << "/" << expectedLow[c];
                    return why.str();
                }
            if (alpha) {
                // Alpha is the last channel and is compared without gamma; for 16 bits only its
                // high byte is compared.
                const unsigned a = sample(x, y, ref.channels - 1);
                if (h.AlphaRow(y)[x] != a) {
                    why << "alpha " << x << "," << y << ": " << int(h.AlphaRow(y)[x]) << " instead of " << a;
                    return why.str();
                }
            }
        }
    }

    const auto& table = h.BitmapInfo.bmiColors;
    if (ref.colourType == 3) {
        // Palette images expect one table entry per PLTE colour, each channel through the gamma
        // table.
        const std::size_t n = ref.palette.size() / 3;
        if (h.BitmapInfo.bmiHeader.biClrUsed != n) return "used colour count differs";
        for (std::size_t i = 0; i < n; ++i)
            if (table[i].rgbRed != g[ref.palette[3 * i]] || table[i].rgbGreen != g[ref.palette[3 * i + 1]] ||
                table[i].rgbBlue != g[ref.palette[3 * i + 2]])
                return "palette entry " + std::to_string(i) + " differs";
    } else if (ref.colourType == 0 || ref.colourType == 4) {
        // Grey images expect a ramp of 2^bits entries through the gamma table: with 4 stored bits,
        // n is 16 and entry 1 is g[17].
        const unsigned n = 1u << bits;
        if (h.BitmapInfo.bmiHeader.biClrUsed != n) return "used colour count differs";
        for (unsigned i = 0; i < n; ++i) {
            const std::uint8_t v = g[i * 255 / (n - 1)];
            if (table[i].rgbRed != v || table[i].rgbGreen != v || table[i].rgbBlue != v)
                return "grey ramp entry " + std::to_string(i) + " differs";
        }
    }
    return "";
}

TEST(PngSuite, ValidFilesDecodeLikeLibpng) {
    REQUIRE_TESTDATA("pngsuite");
    int loaded = 0, equal = 0;
    const auto files = SuiteFiles(false);
    // The test stops unless more than 150 valid files are found.
    ASSERT_GT(files.size(), 150u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const auto bytes = testsupport::ReadFileBytes(path);
        std::string error;
        const auto ref = pngtest::DecodeWithLibpng(bytes, &error);
        ASSERT_TRUE(ref) << "libpng: " << error;
        TPNGObject png;
        try {
            // A load failure is reported, and the loop goes on to the next file.
            pngtest::Load(png, bytes);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not loaded: " << e.what();
            continue;
        }
        ++loaded;
        const std::string difference = FirstDifference(png, *ref);
        EXPECT_EQ(difference, "");
        if (difference.empty()) ++equal;
    }
    // The counts are printed in addition to any failures reported per file.
    std::cout << "PngSuite valid files: " << files.size() << ", loaded " << loaded << ", equal to libpng " << equal
              << "\n";
}

// Every corrupted file fails with one of the codec's own exceptions.
TEST(PngSuite, CorruptedFilesFailCleanly) {
    REQUIRE_TESTDATA("pngsuite");
    int rejected = 0;
    const auto files = SuiteFiles(true);
    ASSERT_GE(files.size(), 14u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        TPNGObject png;
        try {
            pngtest::Load(png, testsupport::ReadFileBytes(path));
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            // Any other std::exception counts as a failure too, as does a file that loads.
            if (pngtest::IsCodecError(e)) ++rejected;
            else ADD_FAILURE() << "not a codec exception: " << e.what();
        }
    }
    std::cout << "PngSuite corrupted files: " << files.size() << ", rejected " << rejected << "\n";
}

} // namespace
