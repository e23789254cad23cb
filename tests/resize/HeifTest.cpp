// HEIF photos: decoded whole and upright as libheif's own tool decodes them,
// deep samples rounded, alpha over white, damaged files refused, and the
// memory a photo needs known from its header alone.
#include "JpegTestUtil.h"
#include "LibpngReference.h"
#include "TestData.h"

#include "colour/ColourProfile.h"
#include "colour/NclxProfile.h"
#include "convert/PictureNeed.h"
#include "formats/heif/HeifImage.h"
#include "picture/Bitmap.h"
#include "platform/Errors.h"
#include "resize/SmoothResize.h"
#include "resize/uFunctions.h"

#include <gtest/gtest.h>

#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const resize::FixedQuality kQualityOff(false, 0);

std::string Heic(const std::string& name) {
    return (TestDataDir() / "heic" / name).string();
}

struct Rgb {
    int width = 0, height = 0;
    Bytes pixels; // red, green, blue, top row first
    const std::uint8_t* At(int x, int y) const {
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    }
};

Rgb OfBitmap(const platform::TBitmap& bmp) {
    Rgb out{bmp.Width(), bmp.Height(), {}};
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const std::uint8_t* p = bmp.ScanLine(y) + 3 * x;
            out.pixels.insert(out.pixels.end(), {p[2], p[1], p[0]});
        }
    return out;
}

Rgb Decoded(const std::string& path) {
    platform::THeifImage heif;
    heif.LoadFromFile(path);
    platform::TBitmap bmp;
    heif.AssignTo(bmp);
    EXPECT_EQ(bmp.PixelFormat(), platform::TPixelFormat::pf24bit);
    return OfBitmap(bmp);
}

// The file's embedded ICC profile, read with libheif directly.
Bytes IccOf(const std::string& path) {
    heif_context* ctx = heif_context_alloc();
    Bytes icc;
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_file(ctx, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        icc.resize(heif_image_handle_get_raw_color_profile_size(handle));
        if (!icc.empty()) heif_image_handle_get_raw_color_profile(handle, icc.data());
        heif_image_handle_release(handle);
    }
    heif_context_free(ctx);
    return icc;
}

// heif-convert's decoding as RGB (its PNG read by libpng), and the same
// pixels turned into sRGB through the file's profile by lcms.
struct Reference {
    Rgb raw, srgb;
};

Reference HeifConvert(const std::string& path, const TempDir& dir) {
    const std::string png = dir.File("reference.png");
    const std::string cmd = "heif-convert '" + path + "' '" + png + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string error;
    auto ref = pngtest::DecodeWithLibpng(ReadFileBytes(png), &error, true);
    EXPECT_TRUE(ref) << error;
    Reference out;
    if (!ref) return out;
    EXPECT_EQ(ref->bitDepth, 8);
    out.raw = {static_cast<int>(ref->width), static_cast<int>(ref->height), {}};
    for (const auto& row : ref->rows)
        for (std::uint32_t x = 0; x < ref->width; ++x)
            for (int c = 0; c < 3; ++c)
                out.raw.pixels.push_back(row[x * ref->channels + c]);
    // lcms itself, with the profile libheif reports, as a colour-managed
    // viewer would apply it: by the book, 16 bits, no optimisation.
    const Bytes icc = IccOf(path);
    out.srgb = out.raw;
    if (icc.empty()) return out;
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), static_cast<std::uint32_t>(icc.size()));
    EXPECT_TRUE(source);
    if (!source) return out;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t =
        cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    EXPECT_TRUE(t);
    if (!t) return out;
    std::vector<std::uint16_t> deep(out.raw.pixels.size());
    cmsDoTransform(t, out.raw.pixels.data(), deep.data(),
                   static_cast<std::uint32_t>(out.raw.pixels.size() / 3));
    cmsDeleteTransform(t);
    for (std::size_t i = 0; i < deep.size(); ++i)
        out.srgb.pixels[i] = static_cast<std::uint8_t>((deep[i] + 128) / 257);
    return out;
}

int MaxDifference(const Bytes& a, const Bytes& b) {
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// The mean of each of cols x rows blocks, for comparing pictures of
// different sizes and encodings by their layout.
std::vector<double> BlockMeans(const Rgb& p, int cols, int rows) {
    std::vector<double> means;
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < cols; ++bx) {
            double sum = 0;
            int n = 0;
            for (int y = by * p.height / rows; y < (by + 1) * p.height / rows; ++y)
                for (int x = bx * p.width / cols; x < (bx + 1) * p.width / cols; ++x, ++n)
                    sum += p.At(x, y)[0] + p.At(x, y)[1] + p.At(x, y)[2];
            means.push_back(sum / (3.0 * n));
        }
    return means;
}

double MeanDistance(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

// A picture ImageMagick draws (`format`: PNG24, PNG32 or PNG48), and the
// HEIF heif-enc makes of it without loss, RGB kept as it is (matrix 0).
struct Drawn {
    std::string png, heif;
};

Drawn Encoded(const TempDir& dir, const std::string& name, const std::string& drawing,
              const std::string& format, const std::string& encArgs = "") {
    const Drawn d{dir.File(name + ".png"), dir.File(name + ".heif")};
    const std::string cmd = "convert " + drawing + " " + format + ":'" + d.png +
                            "' && heif-enc -L -p chroma=444 --matrix_coefficients=0 " + encArgs +
                            " '" + d.png + "' -o '" + d.heif + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return d;
}

Rgb PngRgb(const std::string& path) {
    auto ref = pngtest::DecodeWithLibpng(ReadFileBytes(path), nullptr, true);
    EXPECT_TRUE(ref && ref->bitDepth == 8 && ref->channels == 3) << path;
    Rgb out;
    if (!ref) return out;
    out = {static_cast<int>(ref->width), static_cast<int>(ref->height), {}};
    for (const auto& row : ref->rows)
        out.pixels.insert(out.pixels.end(), row.begin(), row.end());
    return out;
}

#define REQUIRE_HEIF_TOOLS()                                                                       \
    do {                                                                                           \
        REQUIRE_TESTDATA("heic");                                                                  \
        REQUIRE_TOOL("heif-convert", "libheif-examples");                                          \
        REQUIRE_TOOL("heif-enc", "libheif-examples");                                              \
        REQUIRE_TOOL("convert", "imagemagick");                                                    \
    } while (0)

} // namespace

TEST(Heif, GridPhotoDecodesWholeAsLibheifsToolDecodesItTurnedIntoSrgb) {
    REQUIRE_HEIF_TOOLS();
    TempDir dir;
    const Rgb ours = Decoded(Heic("pug.heic"));
    const Reference ref = HeifConvert(Heic("pug.heic"), dir);
    ASSERT_EQ(ours.width, 4032);
    ASSERT_EQ(ours.height, 3024);
    ASSERT_EQ(ref.srgb.width, ours.width);
    ASSERT_EQ(ref.srgb.height, ours.height);
    // Every tile is there, the last row and column of tiles too.
    EXPECT_LE(MaxDifference(ours.pixels, ref.srgb.pixels), 1);
    // The Display P3 profile has been applied: its colours are not sRGB's.
    EXPECT_GT(MaxDifference(ours.pixels, ref.raw.pixels), 4);
}

TEST(Heif, ContainerTurnedPortraitIsUprightAndNotTurnedAgain) {
    REQUIRE_HEIF_TOOLS();
    TempDir dir;
    platform::THeifImage heif;
    heif.LoadFromFile(Heic("arrow.heic"));
    EXPECT_EQ(heif.Width(), 3024);
    EXPECT_EQ(heif.Height(), 4032);

    const Reference ref = HeifConvert(Heic("arrow.heic"), dir);
    ASSERT_EQ(ref.srgb.width, 3024) << "heif-convert applies the container's rotation";
    const std::string out = dir.File("arrow.jpg");
    for (auto resampling : {resize::Resampling::Nearest, resize::Resampling::Smooth}) {
        resize::ResizeJpegFile(Heic("arrow.heic"), out, 1600, 1200, kQualityOff,
                               resize::Proportions::Stretch, resampling);
        const DecodedJpeg jpeg = DecodeJpeg(ReadFileBytes(out));
        ASSERT_EQ(jpeg.width, 1200);
        ASSERT_EQ(jpeg.height, 1600);
        EXPECT_FALSE(jpeg.hasApp1) << "no orientation tag left to turn it again";
        const auto resized = BlockMeans({jpeg.width, jpeg.height, jpeg.rgb}, 12, 16);
        const auto upright = BlockMeans(ref.srgb, 12, 16);
        // The same picture turned half round has the arrow at the bottom.
        Rgb turned = ref.srgb;
        std::reverse(turned.pixels.begin(), turned.pixels.end());
        EXPECT_LT(MeanDistance(resized, upright), 3.0);
        EXPECT_GT(MeanDistance(resized, BlockMeans(turned, 12, 16)), 6.0);
    }
}

TEST(Heif, DeepSamplesRoundToTheEightBitPicture) {
    REQUIRE_HEIF_TOOLS();
    TempDir dir;
    // One 16-bit drawing, rounded to 8 bits, and stored with 8, 10 and 12.
    const std::string drawing = "-size 64x40 gradient:#102030-#f0e0a0 -depth 16";
    const Drawn eight = Encoded(dir, "eight", drawing + " -depth 8", "PNG24");
    const Rgb rounded = PngRgb(eight.png);
    ASSERT_EQ(rounded.width, 64);
    // libheif's lossless 8-bit path itself may be one level off.
    EXPECT_LE(MaxDifference(Decoded(eight.heif).pixels, rounded.pixels), 1);
    for (int bits : {10, 12}) {
        SCOPED_TRACE(bits);
        const std::string b = std::to_string(bits);
        const Rgb deep = Decoded(Encoded(dir, "deep" + b, drawing, "PNG48", "-b " + b).heif);
        ASSERT_EQ(deep.width, rounded.width);
        ASSERT_EQ(deep.height, rounded.height);
        EXPECT_LE(MaxDifference(deep.pixels, rounded.pixels), 1);
    }
    // Flat near the top: 1022 of 1023 (and 4090 of 4095) is 254.75 (254.7)
    // levels, which rounds to 255 and truncates to 254.
    for (int bits : {10, 12}) {
        SCOPED_TRACE(bits);
        const std::string b = std::to_string(bits);
        const Rgb flat = Decoded(
            Encoded(dir, "flat" + b, "-size 16x8 xc:'#FFAFFFAFFFAF' -depth 16", "PNG48", "-b " + b)
                .heif);
        ASSERT_EQ(flat.width, 16);
        EXPECT_EQ(*std::min_element(flat.pixels.begin(), flat.pixels.end()), 255);
    }
    // The shipped 10- and 12-bit photos decode to pictures of their size.
    for (const char* name : {"RGB_10__29x100.heif", "RGB_12__29x100.heif", "L_10__29x100.heif"}) {
        const Rgb p = Decoded(Heic(name));
        EXPECT_EQ(p.width, 29) << name;
        EXPECT_EQ(p.height, 100) << name;
    }
}

TEST(Heif, AlphaIsLaidOverWhite) {
    REQUIRE_HEIF_TOOLS();
    TempDir dir;
    // Top left opaque red, top right transparent, the bottom half-covered blue.
    const Rgb p = Decoded(Encoded(dir, "alpha",
                                  "-size 32x16 xc:none -fill 'rgba(255,0,0,1)' -draw "
                                  "'rectangle 0,0 15,7' -fill 'rgba(0,0,255,0.5)' -draw "
                                  "'rectangle 0,8 31,15' -depth 8",
                                  "PNG32")
                              .heif);
    ASSERT_EQ(p.width, 32);
    auto near = [](const std::uint8_t* px, int r, int g, int b) {
        return std::abs(px[0] - r) <= 2 && std::abs(px[1] - g) <= 2 && std::abs(px[2] - b) <= 2;
    };
    EXPECT_TRUE(near(p.At(4, 4), 255, 0, 0));
    EXPECT_TRUE(near(p.At(24, 4), 255, 255, 255)) << "transparent becomes white";
    EXPECT_TRUE(near(p.At(24, 12), 127, 127, 255)) << "half blue over white";

    // Stored premultiplied: blue at alpha 128 is stored as 128, and over
    // white it is the same half blue, not a paler one.
    const Rgb pre = Decoded(Encoded(dir, "premultiplied",
                                    "-size 8x8 xc:'rgba(0,0,128,0.50196)' -depth 8", "PNG32",
                                    "--premultiplied-alpha")
                                .heif);
    ASSERT_EQ(pre.width, 8);
    EXPECT_TRUE(near(pre.At(4, 4), 127, 127, 255))
        << int(pre.At(4, 4)[0]) << " " << int(pre.At(4, 4)[1]) << " " << int(pre.At(4, 4)[2]);
}

// An nclx box naming wide-gamut primaries with the sRGB transfer becomes a
// profile that turns colours as lcms's own profile of those primaries does;
// sRGB's own primaries need none. The box is filled in as libheif fills it
// from a file (its setters leave the coordinates out; heif-enc writes no
// box for the pictures it encodes here).
TEST(Heif, NclxBoxWithWideGamutPrimariesBecomesTheirProfile) {
    struct Case {
        const char* name;
        std::uint16_t primaries;
        cmsCIExyYTRIPLE xy;
    };
    const Case cases[] = {
        {"BT.2020", 9, {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}}},
        {"Display P3", 12, {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}},
        {"sRGB", 1, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}},
    };
    // Every 17th level of each channel.
    Bytes grid;
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17)
                grid.insert(grid.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    auto toSrgb = [&](cmsHPROFILE source) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8,
                                             INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
        Bytes out(grid.size());
        if (t) cmsDoTransform(t, grid.data(), out.data(), std::uint32_t(grid.size() / 3));
        if (t) cmsDeleteTransform(t);
        cmsCloseProfile(srgb);
        cmsCloseProfile(source);
        return out;
    };
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        ASSERT_TRUE(nclx);
        heif_nclx_color_profile_set_color_primaries(nclx, c.primaries);
        heif_nclx_color_profile_set_transfer_characteristics(nclx, 13); // sRGB
        nclx->color_primary_white_x = 0.3127f, nclx->color_primary_white_y = 0.3290f;
        nclx->color_primary_red_x = float(c.xy.Red.x), nclx->color_primary_red_y = float(c.xy.Red.y);
        nclx->color_primary_green_x = float(c.xy.Green.x);
        nclx->color_primary_green_y = float(c.xy.Green.y);
        nclx->color_primary_blue_x = float(c.xy.Blue.x);
        nclx->color_primary_blue_y = float(c.xy.Blue.y);
        const Bytes icc = platform::NclxAsIcc(*nclx);
        heif_nclx_color_profile_free(nclx);
        if (c.primaries == 1) {
            EXPECT_TRUE(icc.empty());
            continue;
        }
        ASSERT_FALSE(icc.empty()) << "taken for sRGB";
        cmsHPROFILE made = cmsOpenProfileFromMem(icc.data(), std::uint32_t(icc.size()));
        ASSERT_TRUE(made);
        const cmsCIExyY d65{0.3127, 0.3290, 1.0};
        cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        cmsHPROFILE own = cmsCreateRGBProfile(&d65, &c.xy, curves);
        cmsFreeToneCurve(curve);
        const Bytes expected = toSrgb(own);
        const Bytes got = toSrgb(made);
        EXPECT_LE(MaxDifference(got, expected), 1);
        EXPECT_GT(MaxDifference(got, grid), 20) << "the primaries made no difference";
        // The program's conversion of it is a real one too.
        const auto conversion = platform::ConversionToSrgb(icc, platform::PixelLayout::Rgb,
                                                           platform::PixelLayout::Rgb);
        EXPECT_EQ(conversion.verdict, platform::ProfileVerdict::Converts);
    }
}

TEST(Heif, DamagedCutAndHostileFilesAreRefusedWithTheirCause) {
    REQUIRE_TESTDATA("heic-hostile");
    TempDir dir;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(TestDataDir() / "heic-hostile")) {
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        ++files;
        try {
            resize::ResizeJpegFile(path, dir.File("out.heic"), 64, 48, kQualityOff);
            ADD_FAILURE() << "accepted";
        } catch (const platform::EInvalidGraphic& e) {
            EXPECT_EQ(e.Message().rfind("HEIF-Datei kann nicht gelesen werden: ", 0), 0u)
                << e.Message();
        }
        EXPECT_FALSE(fs::exists(dir.File("out.jpg")));
    }
    EXPECT_GE(files, 6);
    const std::string cut = dir.File("cut.heic");
    Bytes pug = ReadFileBytes(Heic("pug.heic"));
    pug.resize(pug.size() / 2);
    WriteFileBytes(cut, pug);
    EXPECT_THROW(Decoded(cut), platform::EInvalidGraphic) << "a photo cut in its image data";
}

TEST(Heif, TwoHundredMegapixelNeedComesFromTheHeaderAlone) {
    REQUIRE_TESTDATA("heic");
    TempDir dir;
    // The grid photo's boxes, claiming 12240 x 16320, its image data all
    // zeros: the estimate cannot have decoded anything.
    Bytes file = ReadFileBytes(Heic("pug.heic"));
    const Bytes ispe = {'i', 's', 'p', 'e', 0, 0, 0, 0, 0, 0, 0x0f, 0xc0, 0, 0, 0x0b, 0xd0};
    auto at = std::search(file.begin(), file.end(), ispe.begin(), ispe.end());
    ASSERT_NE(at, file.end()) << "the 4032 x 3024 grid's size box";
    const Bytes big = {0, 0, 0x2f, 0xd0, 0, 0, 0x3f, 0xc0}; // 12240 x 16320
    std::copy(big.begin(), big.end(), at + 8);
    std::fill(file.begin() + 3934, file.end(), 0); // the boxes end at 3934
    const std::string path = dir.File("IMG_0001.HEIC");
    WriteFileBytes(path, file);

    const auto header = platform::ReadHeifHeader(path);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 12240);
    EXPECT_EQ(header->height, 16320);
    const std::uint64_t pixels = 12240ull * 16320ull;
    EXPECT_GE(convert::ResizeMemoryNeed(path, 1600, 1200), pixels * 3 * 2);
    EXPECT_LE(convert::ResizeMemoryNeed(path, 1600, 1200), pixels * 16);
    // Decoding it fails cleanly, and writes nothing.
    EXPECT_THROW(resize::ResizeJpegFile(path, path, 1600, 1200, kQualityOff),
                 platform::EInvalidGraphic);
    EXPECT_FALSE(fs::exists(dir.File("IMG_0001.jpg")));
}

// A phone's HEIC photo passes on its date with --keep-date, as a JPEG does:
// read from the EXIF block inside the HEIF container, nothing else of it.
TEST(Heif, KeepDateCarriesTheDateOfThePhotosExifBlock) {
    REQUIRE_TESTDATA("heic");
    TempDir dir;
    const Bytes source = ReadFileBytes(Heic("pug.heic"));
    // The date as the file stores it, read here straight from its bytes: its
    // EXIF block's TIFF data (big-endian, as phones write it).
    const Bytes tiffHeader = {'M', 'M', 0, 42};
    const auto tiff =
        std::search(source.begin(), source.end(), tiffHeader.begin(), tiffHeader.end());
    ASSERT_NE(tiff, source.end());
    Bytes block = {'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), tiff, source.end());
    ExifData* stored = exif_data_new_from_data(block.data(), static_cast<unsigned>(block.size()));
    ASSERT_TRUE(stored);
    auto text = [](ExifData* d, ExifIfd ifd, ExifTag tag) {
        ExifEntry* e = exif_content_get_entry(d->ifd[ifd], tag);
        return e && e->data ? std::string(reinterpret_cast<const char*>(e->data),
                                          strnlen(reinterpret_cast<const char*>(e->data), e->size))
                            : std::string();
    };
    const std::string taken = text(stored, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    exif_data_unref(stored);
    ASSERT_FALSE(taken.empty());

    const std::string dated = dir.File("dated.jpg");
    resize::ResizeJpegFile(Heic("pug.heic"), dated, 160, 120, kQualityOff,
                           resize::Proportions::Stretch, resize::Resampling::Nearest,
                           {.keepDate = true});
    const Bytes written = ReadFileBytes(dated);
    ExifData* d = exif_data_new_from_data(written.data(), static_cast<unsigned>(written.size()));
    ASSERT_TRUE(d);
    EXPECT_EQ(text(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), taken);
    ExifEntry* orientation = exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    ASSERT_TRUE(orientation);
    EXPECT_EQ(exif_get_short(orientation->data, exif_data_get_byte_order(d)), 1);
    EXPECT_FALSE(exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_MAKE)) << "only the dates";
    exif_data_unref(d);
}
