// Every picture of BMP Suite's good set read by our reader and by Qt's, pixel
// for pixel; written back and read again, it stays the same.
#include "TestData.h"

#include "platform/Bitmap.h"
#include "platform/Streams.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace platform;
using namespace testsupport;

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
