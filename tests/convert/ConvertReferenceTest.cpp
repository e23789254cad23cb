// The suites converted, the results checked with independent decoders: Qt's
// BMP reader, libpng, libjpeg's own decoding of the JPEG sources and its own
// encoder of the expected pixels.
#include "ConvertTestUtil.h"
#include "JpegTestUtil.h"
#include "PngComposite.h"
#include "TestData.h"

#include "convert/uConvert.h"
#include "platform/Errors.h"

#include <QImage>

#include <algorithm>

#include <gtest/gtest.h>

using namespace convert;
using namespace testsupport;
using converttest::ReferenceJpeg;
using converttest::RgbPixels;

namespace {

std::vector<std::uint8_t> QtPixels(const std::string& path) {
    QImage image(QString::fromStdString(path));
    if (image.isNull()) return {};
    image = image.convertToFormat(QImage::Format_RGB888);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < image.height(); ++y)
        rgb.insert(rgb.end(), image.constScanLine(y), image.constScanLine(y) + 3 * image.width());
    return rgb;
}

// libpng's decoding of a written PNG, top row first, red, green, blue.
std::vector<std::uint8_t> LibpngPixels(const std::string& path) {
    std::string error;
    const auto ref = pngtest::DecodeWithLibpng(ReadFileBytes(path), &error);
    if (!ref) return {};
    return pngtest::ReferenceRgb(*ref);
}

// The first pixel where two pictures differ, "" when they agree: a readable
// failure in place of two dumped pictures.
std::string FirstDifference(const std::vector<std::uint8_t>& got,
                            const std::vector<std::uint8_t>& expected, int width) {
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " bytes instead of " + std::to_string(expected.size());
    const auto at = std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
    if (at == static_cast<std::ptrdiff_t>(got.size())) return "";
    const auto pixel = at / 3;
    return "pixel " + std::to_string(pixel % width) + "," + std::to_string(pixel / width) +
           " channel " + std::to_string(at % 3) + ": " + std::to_string(got[at]) + " instead of " +
           std::to_string(expected[at]);
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir,
                                           const std::string& ext) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ext) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// The expected pixels are libjpeg's decoding with the program's settings,
// the grey files through libjpeg's own 236-level table. The four-component
// files keep the program's decoding, which JpegImageTest holds against
// ImageMagick's.
TEST(ConvertSuites, EveryJpegToBmpPngAndJpeg) {
    REQUIRE_TESTDATA("jpeg");
    TempDir out;
    int converted = 0, grey = 0, colour = 0;
    for (const auto& source : FilesIn(TestDataDir() / "jpeg", ".jpg")) {
        SCOPED_TRACE(source.string());
        const std::unique_ptr<platform::TBitmap> decoded = LoadJpgPicture(source.string());
        const int width = decoded->Width(), height = decoded->Height();
        std::vector<std::uint8_t> expected = RgbPixels(*decoded);
        const DecodedJpeg reference = DecodeJpegAsProgram(ReadFileBytes(source));
        if (reference.components != 4) {
            EXPECT_EQ(reference.width, width);
            EXPECT_EQ(reference.height, height);
            EXPECT_EQ(FirstDifference(expected, reference.rgb, width), "") << "full decode";
            expected = reference.rgb;
            ++(reference.components == 1 ? grey : colour);
        }
        const std::string bmp = out.File(source.stem().string() + ".bmp");
        ConvertPicture(source.string(), bmp, pkBmp);
        EXPECT_EQ(FirstDifference(QtPixels(bmp), expected, width), "");

        const std::string png = out.File(source.stem().string() + ".png");
        ConvertPicture(source.string(), png, pkPng);
        EXPECT_EQ(FirstDifference(LibpngPixels(png), expected, width), "");

        const std::string jpg = out.File(source.stem().string() + ".jpg");
        ConvertPicture(bmp, jpg, pkJpg);
        EXPECT_EQ(ReadFileBytes(jpg), ReferenceJpeg(width, height, expected));
        ++converted;
    }
    EXPECT_EQ(converted, 19); // every file, the four-component ones too
    EXPECT_EQ(grey, 3);
    EXPECT_EQ(colour, 13);
}

TEST(ConvertSuites, EveryBmpSuiteFileToJpegAndPng) {
    REQUIRE_TESTDATA("bmpsuite/g");
    TempDir out;
    int converted = 0;
    for (const auto& source : FilesIn(TestDataDir() / "bmpsuite/g", ".bmp")) {
        SCOPED_TRACE(source.string());
        QImage ref(QString::fromStdString(source.string()));
        const auto expected = QtPixels(source.string());
        const std::string jpg = out.File(source.stem().string() + ".jpg");
        ConvertPicture(source.string(), jpg, pkJpg);
        EXPECT_EQ(ReadFileBytes(jpg), ReferenceJpeg(ref.width(), ref.height(), expected));

        const std::string png = out.File(source.stem().string() + ".png");
        ConvertPicture(source.string(), png, pkPng);
        EXPECT_EQ(FirstDifference(LibpngPixels(png), expected, ref.width()), "");
        ++converted;
    }
    EXPECT_EQ(converted, 27);
}

// The expected bitmap is libpng's decoding put through the exchange's
// mappings: the picture's own colours, key colours white, alpha over white.
TEST(ConvertSuites, EveryValidPngSuiteFileToBmpAndJpeg) {
    REQUIRE_TESTDATA("pngsuite");
    TempDir out;
    int converted = 0;
    for (const auto& source : FilesIn(TestDataDir() / "pngsuite", ".png")) {
        if (source.filename().string()[0] == 'x') continue; // the damaged files
        SCOPED_TRACE(source.string());
        std::string error;
        const auto ref = pngtest::DecodeWithLibpng(ReadFileBytes(source), &error);
        ASSERT_TRUE(ref) << error;
        const auto expected = pngtest::Composite(*ref).RgbPixels();
        const int width = static_cast<int>(ref->width), height = static_cast<int>(ref->height);

        const std::string bmp = out.File(source.stem().string() + ".bmp");
        ConvertPicture(source.string(), bmp, pkBmp);
        EXPECT_EQ(FirstDifference(QtPixels(bmp), expected, width), "");

        const std::string jpg = out.File(source.stem().string() + ".jpg");
        ConvertPicture(source.string(), jpg, pkJpg);
        EXPECT_EQ(ReadFileBytes(jpg), ReferenceJpeg(width, height, expected));
        ++converted;
    }
    EXPECT_EQ(converted, 162);
}
