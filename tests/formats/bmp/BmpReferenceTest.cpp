// Every picture of BMP Suite's good set read by our reader and by Qt's, pixel
// for pixel; written back and read again, it stays the same. Run-length files
// of a common writer and colour tables longer than 256 entries against
// ImageMagick's reading.
#include "BmpBuilder.h"
#include "TestData.h"

#include "picture/Bitmap.h"
#include "platform/Streams.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>

using namespace platform;
using namespace testsupport;

namespace {

constexpr const char* kMagick = "convert-im6.q16";

bool HaveMagick() {
    return std::system((std::string(kMagick) + " -version >/dev/null 2>&1").c_str()) == 0;
}

// What a shell command writes to its standard output; empty when it fails.
std::vector<std::uint8_t> Output(const std::string& command) {
    std::vector<std::uint8_t> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    if (::pclose(pipe) != 0) out.clear();
    return out;
}

// ImageMagick's decoding of a BMP file: 8-bit red, green, blue, top row first.
std::vector<std::uint8_t> MagickPixels(const std::string& path) {
    return Output(std::string(kMagick) + " 'BMP:" + path + "' -depth 8 rgb:-");
}

std::vector<std::uint8_t> OurPixels(const TBitmap& bmp) {
    std::vector<std::uint8_t> rgb, row(static_cast<std::size_t>(bmp.Width()) * 3);
    for (int y = 0; y < bmp.Height(); ++y) {
        bmp.ReadRowBGR(y, row.data());
        for (std::size_t x = 0; x < row.size(); x += 3)
            rgb.insert(rgb.end(), {row[x + 2], row[x + 1], row[x]});
    }
    return rgb;
}

} // namespace

#define REQUIRE_MAGICK()                                                                           \
    do {                                                                                           \
        if (!HaveMagick()) GTEST_SKIP() << kMagick << " missing (tools/install-deps.sh)";          \
    } while (0)

TEST(BmpReference, RunLengthFilesOfImageMagick) {
    REQUIRE_MAGICK();
    // That writer encodes each row's padding to 4 pixels as pixels of the
    // row. Vertical gradients give long runs, horizontal ones runs of one.
    // Expected: its decoding of the same picture written uncompressed, and
    // its decoding of the run-length file itself, except at width 1, where
    // it paints a row's padding over the next rows (the uncompressed twin
    // shows what was encoded).
    TempDir dir;
    int checked = 0;
    for (int width : {1, 3, 5, 7, 13, 127, 1001}) {
        for (const char* shape : {"vertical", "horizontal"}) {
            const std::string name = shape + std::to_string(width);
            const std::string size =
                shape[0] == 'v' ? std::to_string(width) + "x11" : "11x" + std::to_string(width);
            const std::string rle = dir.File(name + ".bmp"), plain = dir.File(name + "-plain.bmp");
            ASSERT_EQ(std::system((std::string(kMagick) + " -size " + size + " gradient:red-blue" +
                                   (shape[0] == 'v' ? "" : " -rotate 90") +
                                   " -colors 200 -type Palette -write 'BMP3:" + plain +
                                   "' -compress RLE 'BMP3:" + rle + "'")
                                      .c_str()),
                      0);
            ASSERT_EQ(ReadFileBytes(rle)[30], 1) << rle << ": not run-length encoded";
            SCOPED_TRACE(rle);
            TBitmap bmp;
            ASSERT_NO_THROW(bmp.LoadFromFile(rle));
            EXPECT_EQ(bmp.Width(), width);
            // Both decoded by one call, one after the other.
            const std::vector<std::uint8_t> both = Output(std::string(kMagick) + " 'BMP:" + plain +
                                                          "' 'BMP:" + rle + "' -depth 8 rgb:-");
            const std::size_t one = static_cast<std::size_t>(width) * 11 * 3;
            ASSERT_EQ(both.size(), 2 * one);
            const std::vector<std::uint8_t> ours = OurPixels(bmp);
            EXPECT_EQ(ours, std::vector<std::uint8_t>(both.begin(), both.begin() + one));
            if (width > 1) {
                EXPECT_EQ(ours, std::vector<std::uint8_t>(both.begin() + one, both.end()));
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 14);
}

TEST(BmpReference, ColourTablesOfMoreThan256Entries) {
    REQUIRE_MAGICK();
    // As BMP Suite's rgb24largepal and pal8oversizepal: 300 entries before
    // 24-bit and 8-bit pixels.
    std::vector<std::uint32_t> table(300);
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = static_cast<std::uint32_t>(k * 0x9E3779B1u) & 0xFFFFFF;
    Bytes indices, colours, fromTable;
    const int width = 32, height = 8;
    for (int y = height - 1; y >= 0; --y) // the file's rows bottom-up, the pixels top row first
        for (int x = 0; x < width; ++x) {
            indices.push_back(static_cast<std::uint8_t>(y * width + x));
            colours.insert(colours.end(), {std::uint8_t(x * 8), std::uint8_t(y * 32), 0x80});
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t q = table[static_cast<std::size_t>(y * width + x)];
            fromTable.insert(fromTable.end(),
                             {std::uint8_t(q >> 16), std::uint8_t(q >> 8), std::uint8_t(q)});
        }
    TempDir dir;
    // ImageMagick and Qt read the 24-bit file. Neither reads the 8-bit one;
    // its pixels are the table's first 256 entries as the indices name them.
    const std::string rgb24 = dir.File("rgb24largepal.bmp"), pal8 = dir.File("pal8oversizepal.bmp");
    Bytes file =
        Build({.width = width, .height = height, .clrUsed = 300, .table = table, .data = colours});
    // ImageMagick wants the file size and the pixels' offset filled in.
    const Bytes fields = [&] {
        Bytes f;
        Put32(f, static_cast<std::uint32_t>(file.size()));
        Put32(f, 0);
        Put32(f, 14 + 40 + 4 * 300);
        return f;
    }();
    std::copy(fields.begin(), fields.end(), file.begin() + 2);
    WriteFileBytes(rgb24, file);
    WriteFileBytes(pal8, Build({.width = width,
                                .height = height,
                                .bpp = 8,
                                .clrUsed = 300,
                                .table = table,
                                .data = indices}));
    TBitmap bmp;
    ASSERT_NO_THROW(bmp.LoadFromFile(rgb24));
    const std::vector<std::uint8_t> magick = MagickPixels(rgb24);
    ASSERT_FALSE(magick.empty());
    EXPECT_EQ(OurPixels(bmp), magick);
    QImage qt(QString::fromStdString(rgb24));
    ASSERT_FALSE(qt.isNull());
    qt = qt.convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(std::vector<std::uint8_t>(qt.constBits(), qt.constBits() + magick.size()), magick);

    ASSERT_NO_THROW(bmp.LoadFromFile(pal8));
    EXPECT_EQ(OurPixels(bmp), fromTable);
}

TEST(BmpSuite, GoodFilesMatchAnIndependentDecoder) {
    REQUIRE_TESTDATA("bmpsuite/g");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TestDataDir() / "bmpsuite/g")) {
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        QImage ref(QString::fromStdString(path));
        ASSERT_FALSE(ref.isNull());
        ref = ref.convertToFormat(QImage::Format_RGB888);
        TBitmap bmp;
        bmp.LoadFromFile(path);
        ASSERT_EQ(bmp.Width(), ref.width());
        ASSERT_EQ(bmp.Height(), ref.height());
        std::vector<std::uint8_t> row(static_cast<std::size_t>(bmp.Width()) * 3);
        for (int y = 0; y < bmp.Height(); ++y) {
            bmp.ReadRowBGR(y, row.data());
            const uchar* q = ref.constScanLine(y);
            for (int x = 0; x < bmp.Width(); ++x)
                ASSERT_TRUE(row[3 * x] == q[3 * x + 2] && row[3 * x + 1] == q[3 * x + 1] &&
                            row[3 * x + 2] == q[3 * x])
                    << "pixel " << x << "," << y;
        }

        // Written back (a run-length file as its own bytes), the picture is the same.
        TMemoryStream out;
        bmp.SaveToStream(out);
        TBitmap again;
        out.Seek(0);
        again.LoadFromStream(out);
        EXPECT_EQ(again.Bits(), bmp.Bits());
        EXPECT_EQ(again.ColorTable(), bmp.ColorTable());
        if (bmp.CompressedFile()) {
            EXPECT_EQ(out.Bytes(), ReadFileBytes(entry.path()));
        }
        ++files;
    }
    EXPECT_EQ(files, 27);
}
