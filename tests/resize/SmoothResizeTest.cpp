// The smooth resize: filtered, exact to the colour at every edge, of the
// size the nearest-neighbour resize gives, written by the same rules.
#include "IccSegments.h"
#include "JpegTestUtil.h"
#include "LibpngReference.h"
#include "TestData.h"

#include "colour/ColourProfile.h"
#include "formats/jpeg/JpegImage.h"
#include "picture/Bitmap.h"
#include "resize/SmoothResize.h"
#include "resize/uFunctions.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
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

double ToLinear(double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double ToStored(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    return 255.0 *
           (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
}

// The mean of `channel` over a rectangle, added up as light, as a stored value.
double LightMean(const Bytes& rgb, int width, int x0, int y0, int x1, int y1, int channel = 1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += ToLinear(rgb[(static_cast<std::size_t>(y) * width + x) * 3 + channel]);
    return ToStored(sum / ((x1 - x0) * (y1 - y0)));
}

double Lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3) return 0.0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// The reference the filter is held to, by the book and in double precision:
// a linear-light Lanczos-3 resize of the full-size picture, the kernel
// widened by the factor when reducing, samples beyond the edges left out
// and the rest weighted up to 1.
Bytes ReferenceResize(const DecodedJpeg& src, int outW, int outH) {
    auto axis = [](int in, int out) {
        std::vector<std::vector<std::pair<int, double>>> taps(static_cast<std::size_t>(out));
        const double scale = static_cast<double>(in) / out, stretch = std::max(scale, 1.0);
        for (int o = 0; o < out; ++o) {
            const double centre = (o + 0.5) * scale - 0.5;
            double sum = 0;
            for (int i = 0; i < in; ++i)
                if (const double w = Lanczos3((i - centre) / stretch); w != 0) {
                    taps[static_cast<std::size_t>(o)].push_back({i, w});
                    sum += w;
                }
            for (auto& t : taps[static_cast<std::size_t>(o)])
                t.second /= sum;
        }
        return taps;
    };
    const auto across = axis(src.width, outW), down = axis(src.height, outH);
    Bytes out;
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (auto [sy, wy] : down[static_cast<std::size_t>(y)])
                    for (auto [sx, wx] : across[static_cast<std::size_t>(x)])
                        sum +=
                            wy * wx *
                            ToLinear(
                                src.rgb[(static_cast<std::size_t>(sy) * src.width + sx) * 3 + c]);
                out.push_back(static_cast<std::uint8_t>(std::lround(ToStored(sum))));
            }
    return out;
}

} // namespace

// One-pixel stripes reduced: nearest neighbour keeps stripes (the moiré of
// fine textures); the filter leaves grey, across and down, and as light
// adds up that grey is near 188 for black and white, not the 128 of
// averaging the stored values. Reduced by 2.2 the grey is even inside the
// picture's edges (where part of the kernel is cut off); reduced by only
// 1.11 the stripes lie above the smaller picture's finest detail too
// little for an even grey, but their light still adds up. Both reductions
// are decoded at full size: from 2.5 on the decoder's half scale would
// average the stripes to 128 before the filter sees them, the price of the
// reduced scale on one-pixel detail.
TEST(SmoothResize, OnePixelStripesBecomeTheGreyOfTheirLight) {
    TempDir dir;
    const struct {
        int w, h, outW, outH;
        bool even;
    } cases[] = {{200, 150, 90, 68, true}, {100, 100, 90, 90, false}};
    for (const auto& c : cases)
        for (bool across : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.w << "x" << c.h << " to " << c.outW << "x" << c.outH
                         << (across ? ", stripes across" : ", stripes down"));
            Bytes rgb(static_cast<std::size_t>(c.w) * c.h * 3);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    std::fill_n(&rgb[(static_cast<std::size_t>(y) * c.w + x) * 3], 3,
                                ((across ? x : y) % 2) ? 255 : 0);
            const std::string src = dir.File("stripes.jpg");
            WriteFileBytes(src, EncodeJpeg(c.w, c.h, rgb, 100));
            const auto [nlo, nhi] =
                Range(Resized(src, dir.File("n.jpg"), c.outW, c.outH, kNearest).rgb);
            EXPECT_GT(nhi - nlo, 150) << "nearest neighbour no longer shows the stripes";
            const Bytes out = Resized(src, dir.File("s.jpg"), c.outW, c.outH, kSmooth).rgb;
            double mean = 0;
            int lo = 255, hi = 0;
            for (int y = 0; y < c.outH; ++y)
                for (int x = 0; x < c.outW; ++x) {
                    const int v = out[(static_cast<std::size_t>(y) * c.outW + x) * 3 + 1];
                    mean += v;
                    if (std::min({x, y, c.outW - 1 - x, c.outH - 1 - y}) < 3) continue;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            EXPECT_NEAR(mean / (c.outW * c.outH), c.even ? 187 : 182, 4);
            if (c.even) EXPECT_LE(hi - lo, 4);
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

// The reduced scale: the smallest of 1/8, 1/4 and 1/2 that still keeps one
// and a quarter times the target's pixels on both axes, counted on the
// picture's exact size at that scale (not the decoded size, rounded up).
// Below that margin the decoder's own averaging would do most of the
// reduction; a target the reduced scale gives exactly is filtered from the
// next larger one.
TEST(SmoothResize, DecodeScaleKeepsOneAndAQuarterTimesTheTarget) {
    const struct {
        int storedW, storedH, w, h, eighths;
    } cases[] = {
        {4000, 3000, 1600, 1200, 4}, // the margin exactly
        {4000, 3000, 1601, 1200, 8},
        {4000, 3000, 1600, 1201, 8},
        {4000, 3000, 2000, 1500, 8}, // 1/2 exactly: filtered from full size
        {4000, 3000, 1800, 1350, 8},
        {4000, 3000, 800, 600, 2},
        {4000, 3000, 801, 600, 4},
        {4000, 3000, 400, 300, 1},
        {4000, 3000, 401, 300, 2},
        {4000, 2999, 400, 300, 2},
        {3997, 2995, 1600, 1200, 8}, // 1/2 would be 1998.5 wide: just short
        {3997, 2995, 800, 600, 4},
        {5208, 3588, 1600, 1200, 4},
        {4608, 3456, 2304, 1728, 8},
        {4608, 3456, 1843, 1382, 4},
        {1600, 1200, 200, 150, 2},
        {4000, 3000, 1800, 10, 8},
        {400, 300, 800, 600, 8},
        {2, 3, 1, 1, 8},
        {7, 5, 3, 2, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resize::DecodeEighths(c.storedW, c.storedH, c.w, c.h), c.eighths)
            << c.storedW << "x" << c.storedH << " to " << c.w << "x" << c.h;
}

// Small pictures come out as the reference resize of their full-size
// decoding gives them: black and white columns mix as light, a gradient
// keeps its colours where they are, a dot at the picture's own size stays
// a dot in its pixel; thin pictures decoded at half size, whose last block
// is only partly picture, neither stretched nor pulled towards the padding.
TEST(SmoothResize, SmallPicturesAsTheReferenceGivesThem) {
    // A grey ramp, and the last (partial) block bright: what the reduced
    // scale holds closely.
    auto ramp = [](int x, int y) {
        const auto v = static_cast<std::uint8_t>(x >= 3992 || y >= 2992 ? 240 : 40 + (x + y) / 50);
        return std::array<std::uint8_t, 3>{v, v, v};
    };
    const struct {
        const char* name;
        int w, h, outW, outH;
        std::function<std::array<std::uint8_t, 3>(int x, int y)> pixel;
    } cases[] = {
        {"white and black column", 2, 3, 1, 1,
         [](int x, int) {
             return x == 0 ? std::array<std::uint8_t, 3>{255, 255, 255}
                           : std::array<std::uint8_t, 3>{0, 0, 0};
         }},
        {"gradient", 7, 5, 3, 2,
         [](int x, int y) {
             return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(255 - 42 * x),
                                                static_cast<std::uint8_t>(60 * y),
                                                static_cast<std::uint8_t>(42 * x)};
         }},
        {"dot at its own size", 7, 5, 7, 5,
         [](int x, int y) {
             return x == 4 && y == 2 ? std::array<std::uint8_t, 3>{255, 255, 255}
                                     : std::array<std::uint8_t, 3>{20, 20, 20};
         }},
        {"3997 wide, at 1/2", 3997, 8, 800, 2, ramp},
        {"2995 high, at 1/2", 8, 2995, 2, 600, ramp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes rgb;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const auto p = c.pixel(x, y);
                rgb.insert(rgb.end(), p.begin(), p.end());
            }
        const Bytes file = EncodeJpeg(c.w, c.h, rgb, 100);
        const Bytes expected = ReferenceResize(DecodeJpeg(file), c.outW, c.outH);
        const Bytes out = SmoothPixels(file, c.outW, c.outH);
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], expected[i], 2) << "pixel " << i / 3 << ", channel " << i % 3;
    }
}

namespace {

// Where an edge between `dark` and `bright` lies near `guess`, rising or
// falling, along one axis, across (x) or down (y), averaged over the rows
// (or columns) [from, to) of the other: from the light on its dark side
// within five pixels, which adds up to the distance of the edge from the
// window's start whatever the kernel's shape, and sums out the rounding of
// single pixels to 8 bits.
double EdgeAt(const Bytes& rgb, int width, int height, bool across, double guess, int from, int to,
              int dark, int bright) {
    const int lo = static_cast<int>(std::lround(guess)) - 5, hi = lo + 10;
    EXPECT_GE(lo, 0);
    EXPECT_LT(hi, across ? width : height);
    auto level = [&](int at, int line) {
        const int x = across ? at : line, y = across ? line : at;
        return (ToLinear(rgb[(static_cast<std::size_t>(y) * width + x) * 3 + 1]) - ToLinear(dark)) /
               (ToLinear(bright) - ToLinear(dark));
    };
    double sum = 0;
    for (int line = from; line < to; ++line) {
        const bool rising = level(hi, line) > level(lo, line);
        double dark = 0;
        for (int at = lo; at <= hi; ++at)
            dark += rising ? 1 - level(at, line) : level(at, line);
        sum += lo - 0.5 + dark;
    }
    return sum / (to - from);
}

} // namespace

// Sharp lines keep their place to a twentieth of a pixel, near the edges as
// at the centre, whether the picture is decoded at full size or at a
// reduced scale where the stored size times the scale is not whole (the
// last block only partly picture). The lines are whole blocks wide, so each
// scale holds them exactly. Fine stripes, one decoded pixel wide, mix as
// light, also at the exact ratios of the decoder's own scales.
TEST(SmoothResize, SharpLinesKeepTheirPlace) {
    const struct {
        int w, h, outW, outH, stripe;
    } cases[] = {
        {3997, 2995, 1600, 1200, 1}, // decoded at full size
        {3997, 2995, 800, 600, 2},   // at 1/2: 1998.5 x 1497.5
        {3997, 2995, 600, 450, 4},   // at 1/4: 999.25 x 748.75
        {3997, 2995, 320, 240, 8},   // at 1/8: 499.625 x 374.375
        {1600, 1200, 800, 600, 1},   // exactly 1/2, at full size
        {1600, 1200, 1200, 900, 1},  // exactly 3/4, at full size
        {1600, 1200, 200, 150, 4},   // exactly 1/8, at 1/4
    };
    constexpr int kBackground = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.outW << "x" << c.outH);
        // Bands across and down, about eight output pixels in from either
        // edge and at the centre, on the blocks' grid; a patch of stripes.
        const double sx = static_cast<double>(c.w) / c.outW, sy = static_cast<double>(c.h) / c.outH;
        auto onGrid = [](double at) { return 8 * static_cast<int>(std::lround(at / 8)); };
        // Twelve output pixels wide, so that the kernel does not reach from
        // one edge of a band to where the other is measured.
        const int bandW = onGrid(12 * sx), bandH = onGrid(12 * sy);
        auto bands = [&](int out, double scale, int band) {
            return std::array<int, 3>{onGrid(8 * scale), onGrid(out * scale / 2 - band / 2.0),
                                      onGrid((out - 8) * scale - band)};
        };
        const std::array<int, 3> bandsX = bands(c.outW, sx, bandW),
                                 bandsY = bands(c.outH, sy, bandH);
        const int patch = onGrid(c.w / 10.0), patchX = onGrid(c.w / 4.0),
                  patchY = onGrid(c.h / 4.0);
        Bytes rgb(static_cast<std::size_t>(c.w) * c.h * 3, kBackground);
        auto set = [&](int x, int y, std::uint8_t v) {
            std::fill_n(&rgb[(static_cast<std::size_t>(y) * c.w + x) * 3], 3, v);
        };
        for (int y = 0; y < c.h; ++y)
            for (int b : bandsX)
                for (int x = b; x < b + bandW; ++x)
                    set(x, y, 255);
        for (int b : bandsY)
            for (int y = b; y < b + bandH; ++y)
                for (int x = 0; x < c.w; ++x)
                    set(x, y, 255);
        for (int y = patchY; y < patchY + patch; ++y)
            for (int x = patchX; x < patchX + patch; ++x)
                set(x, y, (x / c.stripe) % 2 ? 255 : 0);
        const Bytes file = EncodeJpeg(c.w, c.h, rgb, 95);
        const Bytes out = SmoothPixels(file, c.outW, c.outH);

        // The centre of each band, halfway between its two edges (where the
        // rounding errors of either edge cancel), between the centre and the
        // far bands.
        const int rowsFrom = c.outH * 62 / 100, rowsTo = c.outH * 80 / 100;
        const int colsFrom = c.outW * 62 / 100, colsTo = c.outW * 80 / 100;
        for (bool across : {true, false})
            for (int b : across ? bandsX : bandsY) {
                const double scale = across ? sx : sy;
                const int band = across ? bandW : bandH;
                auto edge = [&](int at) {
                    return across ? EdgeAt(out, c.outW, c.outH, true, at / scale - 0.5, rowsFrom,
                                           rowsTo, kBackground, 255)
                                  : EdgeAt(out, c.outW, c.outH, false, at / scale - 0.5, colsFrom,
                                           colsTo, kBackground, 255);
                };
                const double expected = (b + band / 2.0) / scale - 0.5;
                EXPECT_NEAR((edge(b) + edge(b + band)) / 2, expected, 0.05)
                    << (across ? "band across at " : "band down at ") << b;
            }
        const int bx = c.outW * 80 / 100, by = c.outH * 40 / 100;
        EXPECT_NEAR(out[(static_cast<std::size_t>(by) * c.outW + bx) * 3 + 1], kBackground, 1);
        // The stripes' inner part, as light, against the source's.
        const DecodedJpeg decoded = DecodeJpeg(file);
        const int margin = patch / 4;
        const double sourceMean = LightMean(decoded.rgb, c.w, patchX + margin, patchY + margin,
                                            patchX + patch - margin, patchY + patch - margin);
        const double outMean = LightMean(out, c.outW, static_cast<int>((patchX + margin) / sx),
                                         static_cast<int>((patchY + margin) / sy),
                                         static_cast<int>((patchX + patch - margin) / sx),
                                         static_cast<int>((patchY + patch - margin) / sy));
        EXPECT_NEAR(outMean, sourceMean, 3);
    }
}

// A single white column at the picture's last column (two at its first),
// reduced by five: decoded at half size, the last decoded sample is half
// picture, half padding. What the outer output columns show of the white equals
// the double-precision reference of the full-size picture.
TEST(SmoothResize, ALineAtThePicturesBorderLandsInTheOuterColumns) {
    constexpr int w = 3997, h = 64, outW = 800, outH = 8;
    for (bool last : {true, false}) {
        SCOPED_TRACE(last ? "last column" : "first column");
        Bytes rgb(static_cast<std::size_t>(w) * h * 3, 0);
        // At the start two columns: one whole sample at half size, which
        // the decoder's scaling (averaging stored levels, not light) keeps.
        for (int y = 0; y < h; ++y)
            std::fill_n(&rgb[(static_cast<std::size_t>(y) * w + (last ? w - 1 : 0)) * 3],
                        last ? 3 : 6, 255);
        const Bytes file = EncodeJpeg(w, h, rgb, 100);
        const Bytes out = SmoothPixels(file, outW, outH);
        const Bytes ref = ReferenceResize(DecodeJpeg(file), outW, outH);
        ASSERT_EQ(out.size(), ref.size());
        // The white, summed as light over the outer columns of a middle row.
        auto light = [&](const Bytes& p, int x) {
            return ToLinear(p[(static_cast<std::size_t>(outH / 2) * outW + x) * 3 + 1]);
        };
        for (int k = 0; k < 4; ++k) {
            const int x = last ? outW - 1 - k : k;
            SCOPED_TRACE(x);
            EXPECT_NEAR(out[(static_cast<std::size_t>(outH / 2) * outW + x) * 3 + 1],
                        ref[(static_cast<std::size_t>(outH / 2) * outW + x) * 3 + 1], 2);
        }
        double got = 0, expected = 0;
        for (int k = 0; k < 4; ++k) {
            got += light(out, last ? outW - 1 - k : k);
            expected += light(ref, last ? outW - 1 - k : k);
        }
        EXPECT_GT(expected, 0.05) << "the white reaches the outer columns";
        EXPECT_NEAR(got, expected, 0.01 * expected + 0.002);
    }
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
            ramp.insert(ramp.end(),
                        {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(255 - x),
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
        cmyk.insert(cmyk.end(),
                    {ramp[i], ramp[i + 1], ramp[i + 2], static_cast<std::uint8_t>(i % 97)});
    const Bytes file = CompressJpeg(
        w, h, 4, JCS_CMYK, cmyk, [](jpeg_compress_struct& ci) { jpeg_set_quality(&ci, 95, TRUE); });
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
    // Decoded at 1/2, 1/4 and 1/8 of the size.
    for (auto [tw, th] : {std::pair{600, 400}, std::pair{300, 200}, std::pair{150, 100}}) {
        SCOPED_TRACE(testing::Message() << tw << "x" << th);
        resize::SmoothSettings full;
        full.decodeEighths = 8;
        const Bytes reference = SmoothPixels(file, tw, th, full);
        EXPECT_GE(Psnr(SmoothPixels(file, tw, th), reference), 32.0);

        platform::TBitmap bmp;
        bmp.SetSize(tw, th);
        jpeg.StretchDraw(bmp, platform::TRect{0, 0, tw, th});
        EXPECT_LT(Psnr(Pixels(bmp), reference), 28.0);
    }
}

// A photo under a matrix-shaper profile is filtered in the profile's own
// linear light and its matrix applied afterwards: within a level of turning
// every decoded row into sRGB first, for colours that sRGB holds.
TEST(SmoothResize, MatrixShaperProfileAppliedAfterTheFilter) {
    REQUIRE_TESTDATA("exif-orientation");
    const DecodedJpeg photo =
        DecodeJpeg(ReadFileBytes(TestDataDir() / "exif-orientation" / "Landscape_1.jpg"));
    // Adobe RGB (its own curve and primaries), and the photo's sRGB colours
    // in it, kept a margin inside sRGB's range, so that every colour stays
    // within sRGB also after JPEG's rounding (colours beyond it are clipped
    // before the filter when rows are turned first, and differ there).
    const auto icc = platform::AdobeRgbProfile();
    cmsHPROFILE adobe = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM toAdobe = cmsCreateTransform(srgb, TYPE_RGB_8, adobe, TYPE_RGB_8,
                                               INTENT_RELATIVE_COLORIMETRIC, 0);
    Bytes inner(photo.rgb.size()), inAdobe(photo.rgb.size());
    for (std::size_t i = 0; i < inner.size(); ++i)
        inner[i] = static_cast<std::uint8_t>(24 + photo.rgb[i] * 208 / 255);
    cmsDoTransform(toAdobe, inner.data(), inAdobe.data(),
                   static_cast<cmsUInt32Number>(photo.rgb.size() / 3));
    cmsDeleteTransform(toAdobe);
    cmsCloseProfile(srgb);
    cmsCloseProfile(adobe);

    const Bytes plain = CompressJpeg(photo.width, photo.height, 3, JCS_RGB, inAdobe);
    Bytes tagged(plain.begin(), plain.begin() + 2);
    const Bytes segment = IccSegment(icc, 1, 1);
    tagged.insert(tagged.end(), segment.begin(), segment.end());
    tagged.insert(tagged.end(), plain.begin() + 2, plain.end());
    platform::TJPEGImage jpeg;
    jpeg.LoadFromBytes(tagged);
    ASSERT_TRUE(jpeg.ColourToSrgb().transform && jpeg.ColourToSrgb().transform->Shaper())
        << "not taken as a matrix-shaper";

    for (auto [w, h] : {std::pair{600, 400}, std::pair{257, 131}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        resize::SmoothSettings rowsFirst;
        rowsFirst.convertRowsFirst = true;
        const Bytes after = SmoothPixels(tagged, w, h);
        const Bytes before = SmoothPixels(tagged, w, h, rowsFirst);
        // Turning rows first rounds them to 8 bits before the filter; in
        // the darks beside a bright edge the filter's negative lobes carry
        // that rounding up to three levels far, at a few pixels in 100 000.
        int worst = 0;
        std::size_t beyondOne = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            const int d = std::abs(int{after[i]} - int{before[i]});
            worst = std::max(worst, d);
            beyondOne += d > 1;
        }
        EXPECT_LE(worst, 3);
        EXPECT_LE(beyondOne, after.size() / 10000);
        const Bytes untagged = SmoothPixels(plain, w, h);
        int effect = 0;
        for (std::size_t i = 0; i < after.size(); ++i)
            effect = std::max(effect, std::abs(int{after[i]} - int{untagged[i]}));
        EXPECT_GE(effect, 10) << "the profile made no difference";
    }
}

// Photos stored turned, with their EXIF orientation, come out as the
// upright one does. Each sample carries its own number at the centre; that
// part is left out of the comparison.
TEST(SmoothResize, ExifOrientationSamplesComeOutAsSeen) {
    REQUIRE_TESTDATA("exif-orientation");
    TempDir dir;
    const fs::path samples = TestDataDir() / "exif-orientation";
    Bytes reference;
    for (int tag = 0; tag <= 8; ++tag) {
        SCOPED_TRACE(tag);
        const std::string src = (samples / ("Landscape_" + std::to_string(tag) + ".jpg")).string();
        DecodedJpeg out = Resized(src, dir.File("out.jpg"), 150, 100, kSmooth);
        ASSERT_EQ(out.width, 150);
        ASSERT_EQ(out.height, 100);
        if (reference.empty()) {
            reference = out.rgb;
            continue;
        }
        for (int y = 35; y < 65; ++y)
            std::copy_n(&reference[(y * 150 + 60) * 3], 30 * 3, &out.rgb[(y * 150 + 60) * 3]);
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
                SCOPED_TRACE(testing::Message()
                             << (progressive ? "progressive " : "") << (grey ? "grey " : "")
                             << "quality " << quality.QualityOptionChecked());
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

// The whole resize, written at quality 100, at a size where no reduced-scale
// decoding is used, against a stored crop of a careful reference resize
// (made as tests/data/smooth/README.md says): a kernel of too few lobes, a
// shift by half a pixel or filtering the stored values instead of the light
// each fall below the bound.
TEST(SmoothResize, NearTheStoredReference) {
    REQUIRE_TESTDATA("exif-orientation");
    TempDir dir;
    const std::string out = dir.File("out.jpg");
    resize::ResizeJpegFile((TestDataDir() / "exif-orientation" / "Landscape_1.jpg").string(), out,
                           1600, 1067, resize::FixedQuality(true, 100),
                           resize::Proportions::Stretch, kSmooth);
    const DecodedJpeg resized = DecodeJpeg(ReadFileBytes(out));
    ASSERT_EQ(resized.width, 1600);
    ASSERT_EQ(resized.height, 1067);

    std::string error;
    const auto reference = pngtest::DecodeWithLibpng(
        ReadFileBytes(fs::path(VARNELO_TEST_DATA_DIR) / "smooth" / "landscape-1600x1067-crop.png"),
        &error, true);
    ASSERT_TRUE(reference) << error;
    ASSERT_EQ(reference->channels, 3);
    constexpr int kLeft = 1200, kTop = 360;
    Bytes crop, expected;
    for (std::uint32_t y = 0; y < reference->height; ++y) {
        const std::uint8_t* row = &resized.rgb[((kTop + y) * 1600 + kLeft) * 3];
        crop.insert(crop.end(), row, row + reference->width * 3);
        expected.insert(expected.end(), reference->rows[y].begin(), reference->rows[y].end());
    }
    EXPECT_GE(Psnr(crop, expected), 45.0);
}
