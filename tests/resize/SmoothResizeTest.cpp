// The smooth resize: filtered, exact to the colour at every edge, of the
// size the nearest-neighbour resize gives, written by the same rules.
#include "JpegTestUtil.h"
#include "TestData.h"

#include "platform/Bitmap.h"
#include "platform/JpegImage.h"
#include "resize/SmoothResize.h"
#include "resize/uFunctions.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

using namespace testsupport;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const resize::FixedQuality kQualityOff(false, 0);
constexpr auto kSmooth = resize::Resampling::Smooth;
constexpr auto kNearest = resize::Resampling::Nearest;

DecodedJpeg Resized(const std::string& source, const std::string& destination, int w, int h,
                    resize::Resampling resampling,
                    resize::Proportions proportions = resize::Proportions::Stretch) {
    resize::ResizeJpegFile(source, destination, w, h, kQualityOff, proportions, resampling);
    return DecodeJpeg(ReadFileBytes(destination));
}

// The RGB pixels of a 24-bit bitmap, top row first.
Bytes Pixels(const platform::TBitmap& bmp) {
    Bytes rgb;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const std::uint8_t* p = bmp.ScanLine(y) + 3 * x;
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    return rgb;
}

// The picture SmoothDraw makes of `file` at w x h.
Bytes SmoothPixels(const Bytes& file, int w, int h, const resize::SmoothSettings& settings = {}) {
    platform::TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    platform::TBitmap bmp;
    bmp.SetSize(w, h);
    resize::SmoothDraw(jpeg, bmp, settings);
    return Pixels(bmp);
}

double Psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

std::pair<int, int> Range(const Bytes& rgb) {
    auto [lo, hi] = std::minmax_element(rgb.begin(), rgb.end());
    return {*lo, *hi};
}

} // namespace

// One-pixel stripes reduced by 2.5: nearest neighbour keeps stripes (the
// moiré of fine textures), the filter leaves an even grey, across and down.
TEST(SmoothResize, OnePixelStripesBecomeEvenGrey) {
    TempDir dir;
    for (bool across : {true, false}) {
        SCOPED_TRACE(across ? "stripes across the width" : "stripes down the height");
        const int w = 200, h = 150;
        Bytes rgb(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::fill_n(&rgb[(static_cast<std::size_t>(y) * w + x) * 3], 3,
                            ((across ? x : y) % 2) ? 255 : 0);
        const std::string src = dir.File("stripes.jpg");
        WriteFileBytes(src, EncodeJpeg(w, h, rgb, 100));
        const auto [nlo, nhi] = Range(Resized(src, dir.File("n.jpg"), 80, 60, kNearest).rgb);
        EXPECT_GT(nhi - nlo, 150) << "nearest neighbour no longer shows the stripes";
        const auto [lo, hi] = Range(Resized(src, dir.File("s.jpg"), 80, 60, kSmooth).rgb);
        EXPECT_LE(hi - lo, 6);
    }
}

// A flat colour stays exactly that colour to the edges, reduced or enlarged:
// the file written is the very one nearest neighbour writes.
TEST(SmoothResize, FlatColourStaysExactToTheEdges) {
    TempDir dir;
    const int w = 120, h = 90;
    const struct {
        int w, h;
    } targets[] = {{80, 60}, {60, 45}, {32, 24}, {15, 11}, {204, 153}, {1, 1}};
    for (std::array<std::uint8_t, 3> colour :
         {std::array<std::uint8_t, 3>{200, 30, 90}, {3, 2, 4}, {252, 250, 255}}) {
        Bytes rgb;
        for (int i = 0; i < w * h; ++i)
            rgb.insert(rgb.end(), colour.begin(), colour.end());
        const std::string src = dir.File("flat.jpg");
        WriteFileBytes(src, EncodeJpeg(w, h, rgb, 95));
        for (auto t : targets) {
            SCOPED_TRACE(testing::Message() << int(colour[0]) << "," << int(colour[1]) << ","
                                            << int(colour[2]) << " to " << t.w << "x" << t.h);
            resize::ResizeJpegFile(src, dir.File("n.jpg"), t.w, t.h, kQualityOff);
            resize::ResizeJpegFile(src, dir.File("s.jpg"), t.w, t.h, kQualityOff,
                                   resize::Proportions::Stretch, kSmooth);
            EXPECT_EQ(ReadFileBytes(dir.File("s.jpg")), ReadFileBytes(dir.File("n.jpg")));
        }
    }
}

// The sizes are those of the nearest-neighbour resize: odd ones, 1 x 1,
// the target turned for a portrait picture, --fit, enlarging.
TEST(SmoothResize, ExactTargetSizes) {
    const struct {
        int srcW, srcH, w, h;
        bool fit;
        int outW, outH;
    } cases[] = {
        {401, 299, 37, 23, false, 37, 23},     {400, 300, 1, 1, false, 1, 1},
        {300, 400, 160, 120, false, 120, 160}, {400, 300, 100, 100, true, 100, 75},
        {300, 400, 100, 100, true, 75, 100},   {40, 30, 123, 77, false, 123, 77},
        {1000, 9, 7, 1, false, 7, 1},          {17, 1000, 3, 1000, false, 1000, 3},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.w << "x" << c.h
                                        << (c.fit ? " fit" : ""));
        const std::string src = dir.File("in.jpg");
        WriteFileBytes(src, EncodeJpeg(c.srcW, c.srcH, TestPattern(c.srcW, c.srcH)));
        const DecodedJpeg out =
            Resized(src, dir.File("out.jpg"), c.w, c.h, kSmooth,
                    c.fit ? resize::Proportions::Keep : resize::Proportions::Stretch);
        EXPECT_EQ(out.width, c.outW);
        EXPECT_EQ(out.height, c.outH);
    }
}

// The reduced scale: the smallest at least the target's size on both axes.
TEST(SmoothResize, DecodeScaleIsTheSmallestNotBelowTheTarget) {
    EXPECT_EQ(resize::DecodeEighths(4000, 3000, 1600, 1200), 4);
    EXPECT_EQ(resize::DecodeEighths(4000, 3000, 1200, 1600), 5); // a turned photo's height
    EXPECT_EQ(resize::DecodeEighths(4000, 3000, 500, 375), 1);
    EXPECT_EQ(resize::DecodeEighths(4000, 3000, 501, 375), 2);
    EXPECT_EQ(resize::DecodeEighths(4001, 3001, 501, 376), 1); // libjpeg rounds up
    EXPECT_EQ(resize::DecodeEighths(4000, 3000, 3501, 10), 8);
    EXPECT_EQ(resize::DecodeEighths(400, 300, 800, 600), 8);
}

// At the source's own size the filter changes nothing: the decoder's pixels
// come out exactly (grey files with all their levels, not the 236 of the
// dithered decoding), also for progressive files; CMYK as the
// nearest-neighbour decoding turns it into colour.
TEST(SmoothResize, OwnSizeGivesTheDecodersPixels) {
    const int w = 256, h = 24;
    Bytes ramp; // every level in each channel, in different places
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ramp.insert(ramp.end(), {static_cast<std::uint8_t>(x),
                                     static_cast<std::uint8_t>(255 - x),
                                     static_cast<std::uint8_t>((x * 7 + y * 3) & 255)});
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"baseline", EncodeJpeg(w, h, ramp, 95)},
        {"progressive", EncodeJpeg(w, h, ramp, 95, true)},
        {"grey", EncodeJpeg(w, h, ramp, 100, false, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedJpeg reference = DecodeJpeg(c.file);
        EXPECT_EQ(SmoothPixels(c.file, w, h), reference.rgb);
    }

    // CMYK: against the window's decoding of the same file.
    Bytes cmyk;
    for (std::size_t i = 0; i < ramp.size(); i += 3)
        cmyk.insert(cmyk.end(), {ramp[i], ramp[i + 1], ramp[i + 2], static_cast<std::uint8_t>(i % 97)});
    const Bytes file = CompressJpeg(w, h, 4, JCS_CMYK, cmyk, [](jpeg_compress_struct& ci) {
        jpeg_set_quality(&ci, 95, TRUE);
    });
    platform::TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    platform::TBitmap full;
    jpeg.AssignTo(full);
    const Bytes expected = Pixels(full);
    const Bytes smooth = SmoothPixels(file, w, h);
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(smooth[i] - expected[i]));
    EXPECT_LE(worst, 2) << "the two decodings use different inverse DCTs, nothing more";
}

// Decoding at a reduced scale and then filtering gives nearly the picture
// that decoding at full size and filtering gives, on a photo full of fine
// detail (leaves, grass); nearest neighbour is far from both, so the bound
// tells a working filter from a broken one.
TEST(SmoothResize, ReducedScaleDecodeMatchesFullDecode) {
    REQUIRE_TESTDATA("exif-orientation");
    const Bytes file = ReadFileBytes(TestDataDir() / "exif-orientation" / "Landscape_1.jpg");
    platform::TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    ASSERT_EQ(jpeg.Width(), 1800);
    ASSERT_EQ(jpeg.Height(), 1200);
    // Decoded at 3/8, 2/8 and 1/8 of the size.
    for (auto [tw, th] : {std::pair{600, 400}, std::pair{450, 300}, std::pair{200, 133}}) {
        SCOPED_TRACE(testing::Message() << tw << "x" << th);
        resize::SmoothSettings full;
        full.decodeEighths = 8;
        const Bytes reference = SmoothPixels(file, tw, th, full);
        EXPECT_GE(Psnr(SmoothPixels(file, tw, th), reference), 31.0);

        platform::TBitmap bmp;
        bmp.SetSize(tw, th);
        jpeg.StretchDraw(bmp, platform::TRect{0, 0, tw, th});
        EXPECT_LT(Psnr(Pixels(bmp), reference), 28.0);
    }
}

// Photos stored turned, with their EXIF orientation, come out as the
// upright one does.
TEST(SmoothResize, ExifOrientationSamplesComeOutAsSeen) {
    REQUIRE_TESTDATA("exif-orientation");
    TempDir dir;
    const fs::path samples = TestDataDir() / "exif-orientation";
    Bytes reference;
    for (int tag = 0; tag <= 8; ++tag) {
        SCOPED_TRACE(tag);
        const std::string src = (samples / ("Landscape_" + std::to_string(tag) + ".jpg")).string();
        const DecodedJpeg out = Resized(src, dir.File("out.jpg"), 150, 100, kSmooth);
        ASSERT_EQ(out.width, 150);
        ASSERT_EQ(out.height, 100);
        if (reference.empty()) {
            reference = out.rgb;
            continue;
        }
        EXPECT_GE(Psnr(out.rgb, reference), 30.0);
    }
}

// The file is written as every resize writes it: plain JFIF, 4:2:0, the
// quality rule, progressive after a progressive source, grey as grey.
TEST(SmoothResize, WrittenByTheResizeRules) {
    TempDir dir;
    for (bool progressive : {false, true})
        for (bool grey : {false, true})
            for (const resize::FixedQuality& quality :
                 {resize::FixedQuality(false, 20), resize::FixedQuality(true, 75)}) {
                SCOPED_TRACE(testing::Message() << (progressive ? "progressive " : "")
                                                << (grey ? "grey " : "") << "quality "
                                                << quality.QualityOptionChecked());
                const std::string src = dir.File("in.jpg");
                WriteFileBytes(src, EncodeJpeg(90, 70, TestPattern(90, 70), 90, progressive, grey));
                resize::ResizeJpegFile(src, dir.File("out.jpg"), 40, 30, quality,
                                       resize::Proportions::Stretch, kSmooth);
                const DecodedJpeg out = DecodeJpeg(ReadFileBytes(dir.File("out.jpg")));
                EXPECT_TRUE(out.jfif);
                EXPECT_EQ(out.jfifMinor, 1);
                EXPECT_FALSE(out.hasApp1);
                EXPECT_EQ(out.progressive, progressive);
                EXPECT_EQ(out.components, 3);
                EXPECT_EQ(out.hSamp, (std::vector<int>{2, 1, 1}));
                EXPECT_EQ(out.vSamp, (std::vector<int>{2, 1, 1}));
                EXPECT_EQ(out.quantTables,
                          ExpectedQuantTables(quality.QualityOptionChecked() ? 75 : 90));
                if (grey) {
                    for (std::size_t i = 0; i < out.rgb.size(); i += 3)
                        ASSERT_LE(std::abs(out.rgb[i] - out.rgb[i + 2]), 1) << "not grey";
                }
            }
}
