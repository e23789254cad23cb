// AVIF (through the HEIF picture class) and WebP pictures: decoded as the
// drawing they were made of, alpha over white, an ICCP profile and the EXIF
// orientation applied, an animation's first frame, damaged and cut files
// refused, the original never replaced by the resize, and the smooth resize
// applying a matrix-shaper profile after its filter.
#include "LcmsProfile.h"
#include "JpegTestUtil.h"
#include "TestData.h"

#include "convert/PictureNeed.h"
#include "convert/uConvert.h"
#include "formats/heif/HeifImage.h"
#include "formats/webp/WebpImage.h"
#include "picture/Bitmap.h"
#include "platform/Errors.h"
#include "resize/SmoothResize.h"
#include "resize/uFunctions.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const resize::FixedQuality kQualityOff(false, 0);

void Shell(const std::string& cmd) {
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

// A drawing of four coloured quarters, 64 x 48 (red, green / blue, white).
std::string Quarters(const TempDir& dir, const std::string& extra = "") {
    const std::string png = dir.File("quarters.png");
    Shell("convert -size 64x48 xc:white -fill '#ff0000' -draw 'rectangle 0,0 31,23' "
        "-fill '#00ff00' -draw 'rectangle 32,0 63,23' -fill '#0000ff' -draw 'rectangle 0,24 31,47' " +
        extra + " PNG24:'" + png + "'");
    return png;
}

// Red, green, blue of the pixel at x, y of a 24-bit bitmap.
std::array<int, 3> At(const platform::TBitmap& bmp, int x, int y) {
    const std::uint8_t* p = bmp.ScanLine(y) + 3 * x;
    return {p[2], p[1], p[0]};
}

void ExpectNear(std::array<int, 3> got, std::array<int, 3> want, int tolerance,
                const std::string& what) {
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(got[c] - want[c]), tolerance)
            << what << " channel " << c << ": " << got[c] << " for " << want[c];
}

// The quarters' centres, as seen after `turned` (the picture upright).
void ExpectQuarters(const platform::TBitmap& bmp, int tolerance, const std::string& what) {
    ASSERT_EQ(bmp.Width(), 64) << what;
    ASSERT_EQ(bmp.Height(), 48) << what;
    ExpectNear(At(bmp, 16, 12), {255, 0, 0}, tolerance, what + " top left");
    ExpectNear(At(bmp, 48, 12), {0, 255, 0}, tolerance, what + " top right");
    ExpectNear(At(bmp, 16, 36), {0, 0, 255}, tolerance, what + " bottom left");
    ExpectNear(At(bmp, 48, 36), {255, 255, 255}, tolerance, what + " bottom right");
}

platform::TBitmap DecodedWebp(const std::string& path) {
    platform::TWebPImage webp;
    webp.LoadFromFile(path);
    platform::TBitmap bmp;
    webp.AssignTo(bmp);
    return bmp;
}

// A TIFF block of one IFD entry: the orientation.
Bytes ExifWithOrientation(int orientation) {
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
            0, static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
}

#define REQUIRE_WEBP_TOOLS()                                                                       \
    do {                                                                                           \
        REQUIRE_TOOL("cwebp", "webp");                                                             \
        REQUIRE_TOOL("img2webp", "webp");                                                          \
        REQUIRE_TOOL("webpmux", "webp");                                                           \
        REQUIRE_TOOL("convert", "imagemagick");                                                    \
    } while (0)

} // namespace

TEST(Avif, ReadThroughTheHeifClassLikeTheDrawingAndResizedBesideTheOriginal) {
    REQUIRE_TOOL("heif-enc", "libheif-examples");
    REQUIRE_TOOL("convert", "imagemagick");
    ASSERT_TRUE(platform::IsHeifFileName("Bild.AVIF"));
    TempDir dir;
    const std::string avif = dir.File("quarters.avif");
    Shell("heif-enc --avif -q 90 '" + Quarters(dir) + "' -o '" + avif + "'");
    platform::THeifImage heif;
    heif.LoadFromFile(avif);
    platform::TBitmap bmp;
    heif.AssignTo(bmp);
    ExpectQuarters(bmp, 12, "avif");

    // Over itself means beside it, under the name with ".jpg"; a file of that
    // name already there stays, and so does the original.
    const Bytes original = ReadFileBytes(avif);
    resize::ResizeJpegFile(avif, avif, 32, 24, kQualityOff, resize::Proportions::Stretch,
                           resize::Resampling::Smooth);
    const DecodedJpeg jpeg = DecodeJpeg(ReadFileBytes(dir.File("quarters.jpg")));
    EXPECT_EQ(jpeg.width, 32);
    EXPECT_EQ(jpeg.height, 24);
    EXPECT_EQ(ReadFileBytes(avif), original);
    const Bytes keep{'k', 'e', 'e', 'p'};
    WriteFileBytes(dir.File("quarters.jpg"), keep);
    EXPECT_THROW(resize::ResizeJpegFile(avif, avif, 32, 24, kQualityOff), platform::EFCreateError);
    EXPECT_EQ(ReadFileBytes(dir.File("quarters.jpg")), keep);

    // The AV1 file among the HEIF seeds decodes as well; its compact form
    // (a "mini" box this libheif does not know) is refused as no HEIF file.
    REQUIRE_TESTDATA("heic-seeds");
    platform::THeifImage seed;
    seed.LoadFromFile((TestDataDir() / "heic-seeds" / "avif32.heif").string());
    platform::TBitmap out;
    seed.AssignTo(out);
    EXPECT_GT(out.Width(), 0);
    EXPECT_THROW(seed.LoadFromFile((TestDataDir() / "heic-seeds" / "avif32-mini.heif").string()),
                 platform::EInvalidGraphic);
    // Cut short: refused with the cause.
    const Bytes whole = ReadFileBytes(avif);
    try {
        seed.LoadFromBytes(Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
        seed.AssignTo(out);
        ADD_FAILURE() << "a cut AVIF file was read";
    } catch (const platform::EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()).rfind("AVIF-Datei kann nicht gelesen werden: ", 0), 0u)
            << e.what();
    }
}

TEST(Webp, LossyLosslessAndAlphaDecodeAsTheDrawing) {
    REQUIRE_WEBP_TOOLS();
    TempDir dir;
    const std::string png = Quarters(dir);
    struct Case {
        const char* name;
        std::string args;
        int tolerance;
    } cases[] = {{"lossless", "-lossless", 0}, {"lossy", "-q 90", 12}};
    for (const Case& c : cases) {
        const std::string webp = dir.File(std::string(c.name) + ".webp");
        Shell("cwebp " + c.args + " '" + png + "' -o '" + webp + "'");
        ExpectQuarters(DecodedWebp(webp), c.tolerance, c.name);
    }

    // Alpha: the top left quarter fully transparent, the top right half covered.
    const std::string alphaPng = dir.File("alpha.png");
    Shell("convert -size 64x48 xc:none -fill '#0000ff' -draw 'rectangle 0,24 63,47' "
          "-fill 'rgba(0,0,0,0.5)' -draw 'rectangle 32,0 63,23' PNG32:'" + alphaPng + "'");
    const std::string alphaWebp = dir.File("alpha.webp");
    Shell("cwebp -lossless -exact '" + alphaPng + "' -o '" + alphaWebp + "'");
    const platform::TBitmap bmp = DecodedWebp(alphaWebp);
    ExpectNear(At(bmp, 16, 12), {255, 255, 255}, 0, "transparent over white");
    ExpectNear(At(bmp, 48, 12), {128, 128, 128}, 1, "half black over white");
    ExpectNear(At(bmp, 16, 36), {0, 0, 255}, 0, "opaque");
}

TEST(Webp, IccProfileAndExifOrientationAreApplied) {
    REQUIRE_WEBP_TOOLS();
    TempDir dir;
    const std::string plain = dir.File("plain.webp");
    Shell("cwebp -lossless '" + Quarters(dir) + "' -o '" + plain + "'");

    // Turned a quarter clockwise to be seen: 48 x 64, red at the top right.
    const std::string exif = dir.File("exif.bin");
    WriteFileBytes(exif, ExifWithOrientation(6));
    const std::string turned = dir.File("turned.webp");
    Shell("webpmux -set exif '" + exif + "' '" + plain + "' -o '" + turned + "'");
    platform::TWebPImage webp;
    webp.LoadFromFile(turned);
    EXPECT_EQ(webp.Orientation(), 6);
    EXPECT_EQ(webp.Width(), 48);
    EXPECT_EQ(webp.Height(), 64);
    platform::TBitmap bmp;
    webp.AssignTo(bmp);
    ExpectNear(At(bmp, 36, 16), {255, 0, 0}, 0, "red top right");
    ExpectNear(At(bmp, 12, 16), {0, 0, 255}, 0, "blue top left");
    ExpectNear(At(bmp, 12, 48), {255, 255, 255}, 0, "white bottom left");
    // The resize goes by the size as seen: a portrait.
    const std::string out = dir.File("out.jpg");
    for (auto resampling : {resize::Resampling::Nearest, resize::Resampling::Smooth}) {
        resize::ResizeJpegFile(turned, out, 32, 24, kQualityOff, resize::Proportions::Stretch,
                               resampling);
        const DecodedJpeg jpeg = DecodeJpeg(ReadFileBytes(out));
        ASSERT_EQ(jpeg.width, 24);
        ASSERT_EQ(jpeg.height, 32);
        const std::uint8_t* topRight = &jpeg.rgb[(8 * 24 + 18) * 3];
        EXPECT_GT(topRight[0], 200);
        EXPECT_LT(topRight[2], 60);
    }

    // A profile with other primaries changes the colours; a damaged one is
    // unusable and leaves them.
    const fs::path icc = "/usr/share/color/icc/ghostscript/a98.icc";
    if (!fs::exists(icc)) GTEST_SKIP() << "no Adobe RGB profile";
    const std::string mid = dir.File("mid.png"), midWebp = dir.File("mid.webp");
    Shell("convert -size 8x8 xc:'#40a040' PNG24:'" + mid + "'");
    Shell("cwebp -lossless '" + mid + "' -o '" + midWebp + "'");
    const std::string tagged = dir.File("tagged.webp");
    Shell("webpmux -set icc '" + icc.string() + "' '" + midWebp + "' -o '" + tagged + "'");
    platform::TWebPImage withProfile;
    withProfile.LoadFromFile(tagged);
    EXPECT_EQ(withProfile.ColourToSrgb().verdict, platform::ProfileVerdict::Converts);
    platform::TBitmap converted;
    withProfile.AssignTo(converted);
    ExpectNear(At(DecodedWebp(midWebp), 4, 4), {0x40, 0xa0, 0x40}, 0, "untagged as stored");
    const auto seen = At(converted, 4, 4);
    EXPECT_GT(std::abs(seen[0] - 0x40) + std::abs(seen[1] - 0xa0) + std::abs(seen[2] - 0x40), 12)
        << "Adobe RGB's green is wider than sRGB's";
    platform::TBitmap stretched;
    stretched.SetPixelFormat(platform::TPixelFormat::pf24bit);
    stretched.SetSize(4, 4);
    withProfile.StretchDraw(stretched, platform::TRect{0, 0, 4, 4});
    ExpectNear(At(stretched, 2, 2), seen, 0, "the nearest-neighbour path converts too");
    const std::string junk = dir.File("junk.icc");
    WriteFileBytes(junk, Bytes(200, 0x41));
    const std::string damaged = dir.File("damaged-icc.webp");
    Shell("webpmux -set icc '" + junk + "' '" + plain + "' -o '" + damaged + "'");
    platform::TWebPImage unusable;
    unusable.LoadFromFile(damaged);
    EXPECT_TRUE(unusable.ColourToSrgb().Unusable());
}

TEST(Webp, AnimationGivesItsFirstFrameAndSaysSo) {
    REQUIRE_WEBP_TOOLS();
    TempDir dir;
    const std::string red = dir.File("red.png"), blue = dir.File("blue.png");
    Shell("convert -size 40x30 xc:'#ff0000' PNG24:'" + red + "'");
    Shell("convert -size 40x30 xc:'#0000ff' PNG24:'" + blue + "'");
    const std::string anim = dir.File("anim.webp");
    Shell("img2webp -lossless '" + red + "' '" + blue + "' '" + red + "' -o '" + anim + "'");
    platform::TWebPImage webp;
    webp.LoadFromFile(anim);
    EXPECT_EQ(webp.Frames(), 3);
    platform::TBitmap bmp;
    webp.AssignTo(bmp);
    ASSERT_EQ(bmp.Width(), 40);
    ExpectNear(At(bmp, 20, 15), {255, 0, 0}, 0, "first frame");

    platform::ReadNotes notes;
    convert::ConvertPictureNoting(anim, dir.File("anim.png"), convert::pkPng, notes);
    EXPECT_EQ(notes.frames, 3);
    EXPECT_EQ(platform::FirstFrameOnlyNote("anim.webp", 3),
              "Hinweis: \"anim.webp\": animiertes WebP-Bild, nur das erste von 3 Einzelbildern "
              "übernommen.");
}

TEST(Webp, ScaledDecodingOfTheSmoothResizeKeepsThePicture) {
    REQUIRE_WEBP_TOOLS();
    TempDir dir;
    const std::string png = dir.File("big.png"), webp = dir.File("big.webp");
    Shell("convert -size 1200x900 gradient:'#ff2000'-'#0020ff' PNG24:'" + png + "'");
    Shell("cwebp -q 95 '" + png + "' -o '" + webp + "'");
    platform::TWebPImage picture;
    picture.LoadFromFile(webp);
    platform::TBitmap scaled, full;
    for (auto* target : {&scaled, &full}) {
        target->SetPixelFormat(platform::TPixelFormat::pf24bit);
        target->SetSize(120, 90);
    }
    resize::SmoothSettings whole;
    whole.decodeEighths = 8;
    resize::SmoothDraw(picture, scaled);
    resize::SmoothDraw(picture, full, whole);
    int worst = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(scaled.ScanLine(y)[3 * x + c]) -
                                                 int(full.ScanLine(y)[3 * x + c])));
    EXPECT_LE(worst, 3);
    // libwebp decoded the reduced picture: it was asked for at most 181 x 136.
    int decodedWidth = 0;
    picture.DecodeRows([&](int w, int) { decodedWidth = w; }, [](int, const std::uint8_t*) {},
                       std::pair<int, int>{181, 136});
    EXPECT_EQ(decodedWidth, 182) << "the smallest size that covers both sides";
}

TEST(Webp, DamagedCutAndImplausibleFilesAreRefusedWithTheirCause) {
    REQUIRE_WEBP_TOOLS();
    TempDir dir;
    const std::string good = dir.File("good.webp");
    Shell("cwebp -q 80 '" + Quarters(dir) + "' -o '" + good + "'");
    const Bytes bytes = ReadFileBytes(good);
    auto refused = [](const Bytes& data) -> std::string {
        platform::TWebPImage webp;
        try {
            webp.LoadFromBytes(data);
            platform::TBitmap bmp;
            webp.AssignTo(bmp);
        } catch (const platform::EInvalidGraphic& e) {
            return e.what();
        }
        return "";
    };
    const std::string prefix = "WebP-Datei kann nicht gelesen werden: ";
    EXPECT_EQ(refused({}), prefix + "die Datei ist leer");
    EXPECT_EQ(refused({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0}),
              prefix + "die Datei ist keine WebP-Datei");
    for (std::size_t cut : {std::size_t{6}, std::size_t{20}, std::size_t{40}, bytes.size() / 2,
                            bytes.size() - 1}) {
        const std::string message = refused(Bytes(bytes.begin(), bytes.begin() + long(cut)));
        EXPECT_EQ(message, prefix + "die Datei ist abgeschnitten") << "cut at " << cut;
    }
    // The bitstream's frame header damaged.
    Bytes damaged = bytes;
    for (std::size_t i = 20; i < 30; ++i) damaged[i] ^= 0xFF;
    EXPECT_EQ(refused(damaged).rfind(prefix, 0), 0u);

    // An extended file whose canvas claims 20000 x 100: beyond what VP8 holds.
    Bytes vp8x = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X',
                  10, 0, 0, 0, 0, 0, 0, 0};
    const std::uint32_t w = 20000 - 1, h = 100 - 1;
    vp8x.insert(vp8x.end(), {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16),
                             std::uint8_t(h), std::uint8_t(h >> 8), std::uint8_t(h >> 16)});
    EXPECT_EQ(refused(vp8x),
              prefix + "die Bildgröße 20000 x 100 ist ungültig (höchstens 16383 x 16383)");
    // The memory estimate reads the same header without decoding.
    const auto header = platform::ReadWebpHeader(vp8x.data(), vp8x.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 20000);
    EXPECT_EQ(*platform::WebpDecodingBytes(*header), 20000u * 100u * 3u);
    WriteFileBytes(dir.File("claims.webp"), vp8x);
    EXPECT_GE(convert::SourceMemoryNeed(dir.File("claims.webp")), 20000u * 100u * 6u);
}

TEST(Webp, ResizedBesideTheOriginalWhichIsNeverReplaced) {
    REQUIRE_WEBP_TOOLS();
    TempDir dir;
    const std::string webp = dir.File("Bild.WEBP");
    Shell("cwebp -q 80 '" + Quarters(dir) + "' -o '" + webp + "'");
    const Bytes original = ReadFileBytes(webp);
    EXPECT_TRUE(resize::IsReadOnlyPictureName(webp));
    EXPECT_EQ(resize::ResizedFileName(webp, webp), dir.File("Bild.jpg"));
    resize::ResizeJpegFile(webp, webp, 32, 24, kQualityOff);
    EXPECT_EQ(DecodeJpeg(ReadFileBytes(dir.File("Bild.jpg"))).width, 32);
    EXPECT_EQ(ReadFileBytes(webp), original);
    const Bytes keep{'k', 'e', 'e', 'p'};
    WriteFileBytes(dir.File("Bild.jpg"), keep);
    try {
        resize::ResizeJpegFile(webp, webp, 32, 24, kQualityOff);
        ADD_FAILURE() << "an existing JPEG beside the original was replaced";
    } catch (const platform::EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("Das verkleinerte WebP-Bild wird neben das Original"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(ReadFileBytes(dir.File("Bild.jpg")), keep);
    EXPECT_EQ(ReadFileBytes(webp), original);
}

namespace {

// A matrix-shaper profile with the primaries of BT.2020, far beyond sRGB's,
// and sRGB's own curve: its linear light is then what the smooth resize of
// an untagged picture filters in.
Bytes WideGamutProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Bytes icc = testsupport::SavedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return icc;
}

// 120 x 80: above, one-pixel stripes of the profile's red, green and blue
// (the green far beyond sRGB) beside a light grey; below, noise. All levels
// lie between 60 and 200, so that the filter's overshoot stays within the
// profile's range, which the untagged file clips to.
Bytes WideGamutPpm() {
    constexpr int w = 120, h = 80;
    const std::string head = "P6\n120 80\n255\n";
    Bytes ppm(head.begin(), head.end());
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const bool saturated = c == x / 40 && x % 2 == 0;
                ppm.push_back(y < h / 2 ? (x % 2 == 1 || saturated ? 200 : 60)
                                        : static_cast<std::uint8_t>(60 + (seed >> 24) * 140 / 255));
            }
    return ppm;
}

Bytes BitmapBytes(const platform::TBitmap& bmp) {
    Bytes out;
    for (int y = 0; y < bmp.Height(); ++y)
        out.insert(out.end(), bmp.ScanLine(y), bmp.ScanLine(y) + 3 * bmp.Width());
    return out;
}

template <class Image>
Bytes Smooth(const std::string& path, int w, int h, const resize::SmoothSettings& settings = {}) {
    Image picture;
    picture.LoadFromFile(path);
    platform::TBitmap bmp;
    bmp.SetPixelFormat(platform::TPixelFormat::pf24bit);
    bmp.SetSize(w, h);
    resize::SmoothDraw(picture, bmp, settings);
    return BitmapBytes(bmp);
}

enum class Conversion { None, MatrixShaper, Other };

template <class Image>
Conversion ConversionOf(const std::string& path) {
    Image picture;
    picture.LoadFromFile(path);
    const auto& t = picture.ColourToSrgb().transform;
    return !t ? Conversion::None : t->Shaper() ? Conversion::MatrixShaper : Conversion::Other;
}

// What the filtered pixels of the profile's colours, as the untagged file
// gives them (blue, green, red, rounded to bytes), are in sRGB through
// `toSrgb` (16 bits in and out): for each channel the least and the most,
// in levels, of every colour that rounds to those bytes (the corners of
// that box, each curve being monotone and the matrix linear). Rounding
// stays within half a level, and a fifth more where the linear table's
// steps are coarse, in sRGB's darks.
struct Span {
    std::vector<double> lo, hi;
};

Span InSrgb(cmsHTRANSFORM toSrgb, const Bytes& filtered) {
    Span s;
    for (std::size_t p = 0; p + 2 < filtered.size(); p += 3) {
        std::array<double, 3> lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
        for (int corner = 0; corner < 8; ++corner) {
            cmsUInt16Number in[3], out[3];
            for (int c = 0; c < 3; ++c) {
                const double v = filtered[p + c] + ((corner >> c & 1) ? 0.75 : -0.75);
                in[c] = static_cast<cmsUInt16Number>(std::clamp(v * 257.0, 0.0, 65535.0));
            }
            cmsDoTransform(toSrgb, in, out, 1);
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], out[c] / 257.0);
                hi[c] = std::max(hi[c], out[c] / 257.0);
            }
        }
        s.lo.insert(s.lo.end(), lo.begin(), lo.end());
        s.hi.insert(s.hi.end(), hi.begin(), hi.end());
    }
    return s;
}

// How far, in levels, the farthest byte of `got` lies outside its span.
double Outside(const Bytes& got, const Span& want) {
    double worst = 0;
    for (std::size_t i = 0; i < got.size() && i < want.lo.size(); ++i)
        worst = std::max({worst, want.lo[i] - got[i], got[i] - want.hi[i]});
    return worst;
}

} // namespace

// HEIF (here AVIF) and WebP pictures under a matrix-shaper profile are
// filtered in the profile's linear light and its matrix is applied to the
// result, as JPEG photos are. The same pixels untagged are filtered in that
// same light (the profile has sRGB's curve), so their result turned through
// the profile by lcms is the conversion after the filter, short of the
// rounding of that result. Turning each row
// into sRGB first clips the colours beyond sRGB before they are mixed.
TEST(AvifWebpSmooth, MatrixShaperProfileAppliedAfterTheFilter) {
    REQUIRE_WEBP_TOOLS();
    REQUIRE_TOOL("heif-enc", "libheif-examples");
    TempDir dir;
    const Bytes icc = WideGamutProfile();
    WriteFileBytes(dir.File("wide.icc"), icc);
    WriteFileBytes(dir.File("wide.ppm"), WideGamutPpm());
    const std::string plainPng = dir.File("plain.png"), taggedPng = dir.File("tagged.png");
    Shell("convert '" + dir.File("wide.ppm") + "' PNG24:'" + plainPng + "'");
    Shell("convert '" + dir.File("wide.ppm") + "' -profile '" + dir.File("wide.icc") +
          "' PNG24:'" + taggedPng + "'");

    // Each format's file of the plain picture, and of the tagged one.
    struct Case {
        std::string name;
        std::function<void(const std::string& plainOut, const std::string& taggedOut)> encode;
        Bytes (*smooth)(const std::string&, int, int, const resize::SmoothSettings&);
        Conversion (*conversion)(const std::string&);
    };
    const std::vector<Case> cases = {
        {"AVIF",
         [&](const std::string& plainOut, const std::string& taggedOut) {
             for (auto [png, out] : {std::pair{plainPng, plainOut}, std::pair{taggedPng, taggedOut}})
                 Shell("heif-enc --avif -L -p chroma=444 --matrix_coefficients=0 '" + png +
                       "' -o '" + out + "'");
         },
         &Smooth<platform::THeifImage>, &ConversionOf<platform::THeifImage>},
        {"WebP",
         [&](const std::string& plainOut, const std::string& taggedOut) {
             // The tagged file is the plain bitstream with an ICCP chunk.
             Shell("cwebp -lossless -exact '" + plainPng + "' -o '" + plainOut + "'");
             Shell("webpmux -set icc '" + dir.File("wide.icc") + "' '" + plainOut + "' -o '" +
                   taggedOut + "'");
         },
         &Smooth<platform::TWebPImage>, &ConversionOf<platform::TWebPImage>},
    };

    cmsHPROFILE wide = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM toSrgb = cmsCreateTransform(
        wide, TYPE_BGR_16, srgb, TYPE_BGR_16, INTENT_RELATIVE_COLORIMETRIC,
        cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = dir.File("plain-" + c.name);
        const std::string tagged = dir.File("tagged-" + c.name);
        c.encode(plain, tagged);
        ASSERT_EQ(c.conversion(plain), Conversion::None);
        ASSERT_EQ(c.conversion(tagged), Conversion::MatrixShaper);
        for (auto [w, h] : {std::pair{45, 30}, std::pair{61, 37}}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            const Span expected = InSrgb(toSrgb, c.smooth(plain, w, h, {}));
            EXPECT_LE(Outside(c.smooth(tagged, w, h, {}), expected), 1.0);
            resize::SmoothSettings rowsFirst;
            rowsFirst.convertRowsFirst = true;
            EXPECT_GE(Outside(c.smooth(tagged, w, h, rowsFirst), expected), 20.0)
                << "the order shows in no pixel";
        }
    }
    cmsDeleteTransform(toSrgb);
    cmsCloseProfile(srgb);
    cmsCloseProfile(wide);
}
