// The suites converted, the results checked with independent decoders: Qt's
// BMP reader, libjpeg's own encoder of the expected pixels.
#include "ConvertTestUtil.h"
#include "TestData.h"

#include "convert/uConvert.h"
#include "platform/Errors.h"

#include <QImage>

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

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir,
                                           const std::string& ext) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ext) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(ConvertSuites, EveryJpegToBmpAndJpeg) {
    REQUIRE_TESTDATA("jpeg");
    TempDir out;
    int converted = 0;
    for (const auto& source : FilesIn(TestDataDir() / "jpeg", ".jpg")) {
        SCOPED_TRACE(source.string());
        const std::unique_ptr<platform::TBitmap> expected = LoadJpgPicture(source.string());
        const std::string bmp = out.File(source.stem().string() + ".bmp");
        ConvertPicture(source.string(), bmp, pkBmp);
        EXPECT_EQ(QtPixels(bmp), RgbPixels(*expected));

        const std::string jpg = out.File(source.stem().string() + ".jpg");
        ConvertPicture(bmp, jpg, pkJpg);
        EXPECT_EQ(ReadFileBytes(jpg),
                  ReferenceJpeg(expected->Width(), expected->Height(), RgbPixels(*expected)));
        ++converted;
    }
    EXPECT_EQ(converted, 19); // every file, the four-component ones too
}

TEST(ConvertSuites, EveryBmpSuiteFileToJpeg) {
    REQUIRE_TESTDATA("bmpsuite/g");
    TempDir out;
    for (const auto& source : FilesIn(TestDataDir() / "bmpsuite/g", ".bmp")) {
        SCOPED_TRACE(source.string());
        QImage ref(QString::fromStdString(source.string()));
        const std::string jpg = out.File(source.stem().string() + ".jpg");
        ConvertPicture(source.string(), jpg, pkJpg);
        EXPECT_EQ(ReadFileBytes(jpg),
                  ReferenceJpeg(ref.width(), ref.height(), QtPixels(source.string())));
    }
}
