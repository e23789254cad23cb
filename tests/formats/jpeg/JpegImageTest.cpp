/*
 * Checks TJPEGImage against libjpeg used directly. Decoding is drawn through StretchDraw, with and
 * without SkipUnusedRows, and compared with a full libjpeg decode followed by nearest-neighbour
 * sampling. Encoding is compared byte for byte with libjpeg fed an RGB copy of the same bitmap.
 * The remaining tests cover enlargement in whole blocks, grey files dithered to a limited table,
 * four-component files against ImageMagick, and refusal of unsupported or oversized files. Load,
 * Stretch and Pixels route every comparison through tightly packed BGR rows.
 */
#include "JpegTestUtil.h"
#include "TestData.h"

#include "picture/Bitmap.h"
#include "platform/Errors.h"
#include "formats/jpeg/JpegImage.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

using namespace testsupport;
using platform::TBitmap;
using platform::TJPEGImage;
using platform::TRect;
namespace fs = std::filesystem;

namespace {

// The whole picture is drawn into a fresh bitmap of exactly w by h, so all scaling happens inside
// StretchDraw.
TBitmap Stretch(const TJPEGImage& jpeg, int w, int h) {
    TBitmap bmp;
    bmp.SetSize(w, h);
    jpeg.StretchDraw(bmp, TRect{0, 0, w, h});
    return bmp;
}

TJPEGImage Load(const std::vector<std::uint8_t>& bytes) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(bytes);
    return jpeg;
}

// Rows are packed without padding (width times 3 bytes each), so two bitmaps compare equal
// whatever their row stride.
std::vector<std::uint8_t> Pixels(const TBitmap& bmp) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bmp.Width()) * bmp.Height() * 3);
    for (int y = 0; y < bmp.Height(); ++y) bmp.ReadRowBGR(y, &out[static_cast<std::size_t>(y) * bmp.Width() * 3]);
    return out;
}

// The straightforward path: the whole picture decoded by libjpeg into one
// BGR buffer with the same settings, then sampled by nearest neighbour.
std::vector<std::uint8_t> StraightforwardResize(const std::vector<std::uint8_t>& file, int tw, int th) {
    jpeg_decompress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    err.output_message = [](j_common_ptr) {}; // truncated samples warn
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&ci, TRUE);
    // Float DCT and BGR output must be the settings TJPEGImage decodes with, or the byte
    // comparison with the row-by-row result cannot hold.
    ci.dct_method = JDCT_FLOAT;
    ci.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&ci);
    const std::size_t sw = ci.output_width, sh = ci.output_height;
    std::vector<std::uint8_t> full(sw * sh * 3);
    // Each call fills the row at output_scanline, which libjpeg advances by one.
    while (ci.output_scanline < sh) {
        JSAMPROW row = &full[ci.output_scanline * sw * 3];
        jpeg_read_scanlines(&ci, &row, 1);
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 3);
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            // Samples the source pixel under the centre of each target pixel; for sw = 320, tw =
            // 100 the column x = 0 reads 1*320/200 = 1 and x = 99 reads 199*320/200 = 318.
            std::size_t sx = (2 * static_cast<std::size_t>(x) + 1) * sw / (2 * tw);
            std::size_t sy = (2 * static_cast<std::size_t>(y) + 1) * sh / (2 * th);
            std::memcpy(&out[(static_cast<std::size_t>(y) * tw + x) * 3], &full[(sy * sw + sx) * 3], 3);
        }
    return out;
}

// The straightforward encoder: a 24-bit RGB copy handed to libjpeg.
std::vector<std::uint8_t> StraightforwardEncode(const TBitmap& bmp, int quality, bool progressive) {
    std::vector<std::uint8_t> rgb = Pixels(bmp);
    // Pixels gives BGR, so the first and third byte of each pixel are swapped to the RGB order
    // declared to libjpeg.
    for (std::size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    return CompressJpeg(bmp.Width(), bmp.Height(), 3, JCS_RGB, rgb, [&](jpeg_compress_struct& ci) {
        ci.dct_method = JDCT_FLOAT;
        jpeg_set_quality(&ci, quality, TRUE);
        if (progressive) jpeg_simple_progression(&ci);
    });
}

// Among these is a truncated file, whose warnings the reference decoder silences.
std::vector<fs::path> SampleFiles() {
    const fs::path root = TestDataDir();
    return {root / "jpeg/special/hopper.jpg",           root / "jpeg/special/jpg-progressive.jpg",
            root / "jpeg/special/restarts.jpg",         root / "jpeg/special/truncated_jpeg.jpg",
            root / "jpeg/libjpeg-turbo-2013/testimgp.jpg", root / "jpeg/libjpeg-turbo/testorig.jpg",
            root / "jpeg/libjpeg-turbo-2013/testimgcrop.jpg"};
}

} // namespace

TEST(JpegImage, RowByRowDecodingGivesTheStraightforwardResult) {
    REQUIRE_TESTDATA("jpeg");
    const std::pair<int, int> targets[] = {{31, 17}, {100, 75}, {300, 13}, {7, 400}};
    for (const fs::path& file : SampleFiles()) {
        const auto bytes = ReadFileBytes(file);
        TJPEGImage jpeg = Load(bytes);
        for (auto [w, h] : targets) {
            SCOPED_TRACE(file.filename().string() + " -> " + std::to_string(w) + "x" + std::to_string(h));
            // The same object is drawn twice; both passes must agree with each other and with the
            // straightforward decode.
            jpeg.SkipUnusedRows = true;
            std::vector<std::uint8_t> skipped = Pixels(Stretch(jpeg, w, h));
            jpeg.SkipUnusedRows = false;
            std::vector<std::uint8_t> everyRow = Pixels(Stretch(jpeg, w, h));
            EXPECT_EQ(skipped, everyRow);
            EXPECT_EQ(skipped, StraightforwardResize(bytes, w, h));
        }
    }
}

TEST(JpegImage, EncodingFromBitmapRowsGivesTheStraightforwardBytes) {
    TBitmap bmp;
    bmp.SetSize(61, 37);
    const auto rgb = TestPattern(61, 37);
    // The pattern is RGB, and the bitmap row is BGR, so channel c takes the pattern's byte 2 - c.
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 61; ++x)
            for (int c = 0; c < 3; ++c) bmp.ScanLine(y)[3 * x + c] = rgb[(static_cast<std::size_t>(y) * 61 + x) * 3 + 2 - c];
    for (bool progressive : {false, true})
        for (int quality : {90, 33}) {
            TJPEGImage jpeg;
            jpeg.Assign(bmp);
            jpeg.ProgressiveEncoding = progressive;
            jpeg.CompressionQuality = quality;
            jpeg.Compress();
            // Data() must equal libjpeg's output byte for byte, for both baseline and progressive,
            // at both qualities.
            EXPECT_EQ(jpeg.Data(), StraightforwardEncode(bmp, quality, progressive));
        }
}

TEST(JpegImage, EnlargingRepeatsEverySourcePixelAsABlock) {
    // 1600 x 1200 is exactly five times 320 x 240, so by the centre formula (2x+1)*320/3200
    // columns 0 to 4 read source column 0, 5 to 9 read column 1, and so on.
    const auto file = EncodeJpeg(320, 240, TestPattern(320, 240));
    TJPEGImage jpeg = Load(file);
    TBitmap full;
    jpeg.AssignTo(full);
    TBitmap big = Stretch(jpeg, 1600, 1200);
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x)
            ASSERT_EQ(std::memcmp(big.ScanLine(y) + 3 * x, full.ScanLine(y / 5) + 3 * (x / 5), 3), 0)
                << "at " << x << "," << y;
}

TEST(JpegImage, GreySourceIsDitheredToAtMost236GreyLevels) {
    // The trailing arguments give a one-component file, as the Components() check confirms.
    const auto file = EncodeJpeg(256, 64, TestPattern(256, 64), 95, false, true);
    TJPEGImage jpeg = Load(file);
    EXPECT_EQ(jpeg.Components(), 1);
    TBitmap bmp = Stretch(jpeg, 256, 64);
    std::set<int> levels;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t* p = bmp.ScanLine(y) + 3 * x;
            // Every output pixel must be a pure grey, with equal blue, green and red bytes.
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
            levels.insert(p[0]);
        }
    EXPECT_LE(levels.size(), 236u);
    EXPECT_GT(levels.size(), 100u); // a full ramp, not a handful of levels

    TBitmap native;
    jpeg.AssignTo(native);
    // Converted to its own bitmap the grey picture becomes 8-bit, with a colour table of at most
    // 236 entries.
    EXPECT_EQ(native.PixelFormat(), platform::TPixelFormat::pf8bit);
    EXPECT_LE(native.ColorTable().size(), 236u);
}

TEST(JpegImage, FourComponentFilesMatchImageMagicksConversion) {
    REQUIRE_TESTDATA("jpeg");
    const char* convert = "/usr/bin/convert";
    if (!fs::exists(convert))
        VARNELO_MISSING("program /usr/bin/convert (Debian package imagemagick)");
    for (const char* name : {"jpg-cmyk-1.jpg", "jpg-cmyk-2.jpg", "pil_sample_cmyk.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path file = TestDataDir() / "jpeg/special" / name;
        TJPEGImage jpeg = Load(ReadFileBytes(file));
        ASSERT_EQ(jpeg.Components(), 4);
        TBitmap bmp;
        jpeg.AssignTo(bmp);

        TempDir dir;
        std::string raw = dir.File("ref.rgb");
        // ImageMagick writes headerless 8-bit RGB, so the file size must be exactly width times
        // height times 3.
        std::string cmd = std::string(convert) + " '" + file.string() + "' -colorspace sRGB -depth 8 rgb:'" + raw + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const auto ref = ReadFileBytes(raw);
        ASSERT_EQ(ref.size(), static_cast<std::size_t>(bmp.Width()) * bmp.Height() * 3);
        int worst = 0;
        // The bitmap row is BGR and the reference RGB, hence the 2 - c index; the largest
        // per-channel difference is allowed to reach 3.
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(bmp.ScanLine(y)[3 * x + 2 - c] -
                                                     ref[(static_cast<std::size_t>(y) * bmp.Width() + x) * 3 + c]));
        EXPECT_LE(worst, 3);
    }
}

TEST(JpegImage, UnsupportedComponentCountsAreRefused) {
    // Two components, written with libjpeg's "unknown" colour space.
    const auto file = CompressJpeg(16, 16, 2, JCS_UNKNOWN, std::vector<std::uint8_t>(16 * 16 * 2, 128));

    TJPEGImage jpeg;
    try {
        jpeg.LoadFromBytes(file);
        FAIL() << "two components accepted";
    } catch (const platform::EJPEG& e) {
        EXPECT_STREQ(e.what(), "Nicht unterstütztes JPEG-Farbformat");
    }
}

TEST(JpegImage, PicturesBeyondTheMemoryLimitAreRefusedBeforeAllocating) {
    // A small progressive file whose frame header claims 65500 x 65500.
    auto file = EncodeJpeg(16, 16, TestPattern(16, 16), 90, true);
    bool patched = false;
    // Finds the progressive frame marker 0xFF 0xC2; after it come two length bytes and one
    // precision byte, so height sits at offsets 5 and 6 and width at 7 and 8, each set to 0xFFDC =
    // 65500. The bound i + 9 keeps offset 8 inside the file.
    for (std::size_t i = 0; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC2) {
            file[i + 5] = 0xFF, file[i + 6] = 0xDC, file[i + 7] = 0xFF, file[i + 8] = 0xDC;
            patched = true;
            break;
        }
    ASSERT_TRUE(patched);
    // Reading the header still succeeds and reports the claimed width; the refusal comes only when
    // drawing, even into a 10 x 10 target, so the limit is on the decoded picture, not on the
    // target.
    TJPEGImage jpeg = Load(file);
    EXPECT_EQ(jpeg.Width(), 65500);
    TBitmap small;
    small.SetSize(10, 10);
    EXPECT_THROW(jpeg.StretchDraw(small, TRect{0, 0, 10, 10}), platform::EOutOfResources);

    TBitmap huge;
    // TBitmap refuses a picture of this size on its own too.
    EXPECT_THROW(huge.SetSize(65535, 65535), platform::EOutOfResources);
}
