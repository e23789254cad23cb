// Embedded colour profiles: every reader turns the pixels into sRGB, judged
// against lcms's own unoptimised 16-bit transform of the decoded
// source; sRGB-tagged and untagged pictures come out as before, and bad
// profiles leave the picture as untagged with a note.
#include "ConvertTestUtil.h"
#include "IccSegments.h"
#include "JpegTestUtil.h"
#include "LcmsProfile.h"
#include "PngBuilder.h"
#include "TestData.h"

#include "colour/ColourProfile.h"
#include "convert/uConvert.h"
#include "formats/jpeg/JpegImage.h"
#include "resize/uFunctions.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::EmbeddedProfile;
using platform::PixelLayout;
using platform::ProfileVerdict;
using testsupport::TempDir;

// --- profiles ---------------------------------------------------------------

using testsupport::SavedProfile;

// The three channels share one tone curve. lcms copies it into the profile, so the curve is freed
// here: each caller hands over a fresh curve and must not use it afterwards.
Bytes RgbProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, cmsToneCurve* curve) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Bytes icc = SavedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return icc;
}

// Parametric type 4 is sRGB's transfer function: exponent 2.4, the scale and offset of the power
// segment, the linear slope 1/12.92 and the breakpoint 0.04045.
cmsToneCurve* SrgbCurve() {
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

// D65 white with Display P3's primaries and the sRGB curve.
Bytes DisplayP3() {
    return RgbProfile({0.3127, 0.3290, 1.0},
                      {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}, SrgbCurve());
}
// Adobe RGB's primaries and D65 white with a plain gamma of 563/256, about 2.2.
Bytes AdobeRgb() {
    return RgbProfile({0.3127, 0.3290, 1.0},
                      {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}},
                      cmsBuildGamma(nullptr, 563.0 / 256.0));
}
// ROMM's primaries on a D50 white with gamma 1.8. Its blue lies far outside sRGB, so clipping is
// exercised.
Bytes Romm() {
    return RgbProfile({0.3457, 0.3585, 1.0},
                      {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}},
                      cmsBuildGamma(nullptr, 1.8));
}
// sRGB's primaries and white with a plain gamma 2.1: within a few levels of
// sRGB everywhere, yet not sRGB.
Bytes NearSrgb() {
    return RgbProfile({0.3127, 0.3290, 1.0},
                      {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}},
                      cmsBuildGamma(nullptr, 2.1));
}
// A grey profile on D50 white with gamma 1.8. The curve is freed once the profile holds its copy.
Bytes GreyGamma18() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    Bytes icc = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return icc;
}
// lcms's built-in sRGB, which the program is expected to recognise as sRGB rather than convert.
Bytes BuiltInSrgb() {
    return SavedProfile(cmsCreate_sRGBProfile());
}
// A printer's CMYK profile as Debian ships it (libgs-common).
const char* const kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// --- pictures ---------------------------------------------------------------

// Flat 8 x 8 patches of saturated and mixed colours: JPEG keeps them nearly
// exact, so the colour is what is judged, not the compression.
Bytes Patches(int width, int height, int components) {
    Bytes px;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Patches are numbered 7 to a patch row. For example, pixel (x 10, y 20) is in patch 2
            // * 7 + 1 = 15 and gets 175, 67, 245 and 75.
            const unsigned k = static_cast<unsigned>((y / 8) * 7 + (x / 8));
            const std::uint8_t v[4] = {static_cast<std::uint8_t>((k * 97) % 256),
                                       static_cast<std::uint8_t>((k * 53 + 40) % 256),
                                       static_cast<std::uint8_t>((k * 181 + 90) % 256),
                                       static_cast<std::uint8_t>((k * 29) % 120)};
            // Only the first `components` values are kept: grey takes one, RGB three and CMYK all
            // four. The fourth stays below 120, so the black ink never saturates.
            px.insert(px.end(), v, v + components);
        }
    return px;
}

// `icc` as APP2 segments right after SOI, cut into as many pieces as
// `order` names and stored in that order (1-based sequence numbers); with no
// order, in as few pieces as the segments hold, in file order.
Bytes WithProfile(const Bytes& jpeg, const Bytes& icc, std::vector<int> order = {}) {
    // Without an order, one piece is made per started 65000 bytes. A profile of a few KiB is
    // therefore a single piece numbered 1.
    if (order.empty())
        for (std::size_t i = 0; i * 65000 < icc.size(); ++i)
            order.push_back(static_cast<int>(i + 1));
    const int pieces = static_cast<int>(order.size());
    // Each piece is `step` bytes, rounded up, and the last may be shorter. For 300 bytes with
    // order {3, 1, 2}: step is 100, and piece 3 (bytes 200 to 300) is written first.
    const std::size_t step = (icc.size() + pieces - 1) / pieces;
    // The first two bytes are the SOI marker. The segments go right after it, then the rest of the
    // original file.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (int seq : order) {
        // The count written into every segment is order.size(), so {1, 3} claims two pieces. A
        // number past the count, or 0 (whose seq - 1 wraps around as unsigned), starts at or past
        // the end and is clamped to the profile's size, which gives an empty piece.
        const std::size_t from = std::min(icc.size(), step * static_cast<std::size_t>(seq - 1));
        const std::size_t to = std::min(icc.size(), from + step);
        const Bytes seg =
            testsupport::IccSegment(std::span(icc).subspan(from, to - from), seq, pieces);
        out.insert(out.end(), seg.begin(), seg.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// 56 by 40 pixels is 7 by 5 flat patches of 8 by 8.
constexpr int kW = 56, kH = 40;

// Every component at full resolution, nearly lossless.
void Fine(jpeg_compress_struct& c) {
    // Quality 98 with baseline tables forced. A sampling factor of 1 for every component means no
    // chroma subsampling.
    jpeg_set_quality(&c, 98, TRUE);
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
}

Bytes PatchJpeg(int components) {
    // One component is grey and four is CMYK. Any other count is compressed as RGB.
    const J_COLOR_SPACE space = components == 1   ? JCS_GRAYSCALE
                                : components == 4 ? JCS_CMYK
                                                  : JCS_RGB;
    return testsupport::CompressJpeg(kW, kH, components, space, Patches(kW, kH, components), Fine);
}

// What lcms makes of `in` (`count` pixels of `inFormat`) in sRGB, as RGB,
// at 16 bits without optimisation.
Bytes Reference(const Bytes& icc, const std::uint8_t* in, std::size_t count,
                cmsUInt32Number inFormat) {
    cmsHPROFILE source =
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Relative colorimetric with black point compensation. cmsFLAGS_NOOPTIMIZE makes lcms evaluate
    // its full 16-bit pipeline rather than a precomputed table, so this serves as the most exact
    // reference the tests have.
    cmsHTRANSFORM t =
        cmsCreateTransform(source, inFormat, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    // Both profiles are closed as soon as the transform exists, which lcms allows: the transform
    // no longer needs them.
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    // A profile lcms refuses fails the calling test here and yields an empty result, which then
    // also fails the size check in MaxDifference.
    EXPECT_TRUE(t);
    if (!t) return {};
    std::vector<std::uint16_t> out(count * 3);
    cmsDoTransform(t, in, out.data(), static_cast<cmsUInt32Number>(count));
    cmsDeleteTransform(t);
    Bytes rgb(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>((out[i] + 128) / 257);
    return rgb;
}

// The bitmap as RGB, top row first.
Bytes RgbOf(const platform::TBitmap& bitmap) {
    Bytes rgb;
    Bytes row(static_cast<std::size_t>(bitmap.Width()) * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        // ReadRowBGR gives blue, green, red per pixel, and these are swapped to red, green, blue
        // as they are appended.
        bitmap.ReadRowBGR(y, row.data());
        for (std::size_t x = 0; x < row.size(); x += 3)
            rgb.insert(rgb.end(), {row[x + 2], row[x + 1], row[x]});
    }
    return rgb;
}

int MaxDifference(const Bytes& a, const Bytes& b) {
    // With different sizes the EXPECT fails, and only the common prefix is compared for the worst
    // difference.
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    return worst;
}

// --- a table of profiles, through the JPEG reader ---------------------------

struct ProfileCase {
    const char* name;
    std::function<Bytes()> icc;
    int components;
    int tolerance; // lcms's 8-bit tables against its 16-bit pipeline
    int effect;    // at least this far from the untagged picture somewhere
};

TEST(ColourProfile, JpegPixelsBecomeWhatLcmsMakesOfThem) {
    // The near-sRGB profile only moves colours a few levels, so it is asked for an effect of just
    // 4. The CMYK entry has no builder and is read from disk further down.
    const ProfileCase cases[] = {
        {"Display P3", DisplayP3, 3, 2, 10},
        {"Adobe RGB", AdobeRgb, 3, 2, 10},
        {"ROMM", Romm, 3, 2, 10},
        {"sRGB primaries, gamma 2.1", NearSrgb, 3, 2, 4},
        {"grey 1.8", GreyGamma18, 1, 1, 10},
        {"CMYK (default_cmyk)", nullptr, 4, 4, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes icc;
        if (c.icc) {
            icc = c.icc();
        } else {
            // The macro's skip or failure returns from the whole test. The CMYK case is last, so
            // every other case has already run by then.
            if (!std::filesystem::exists(kCmykProfile))
                VARNELO_MISSING(kCmykProfile << " (Debian package libgs-common)");
            icc = testsupport::ReadFileBytes(kCmykProfile);
        }
        // The same patch JPEG is used twice, once with the profile and once without it, so any
        // difference between the two readings comes from the profile.
        const Bytes plain = PatchJpeg(c.components);
        TempDir dir;
        testsupport::WriteFileBytes(dir.File("p.jpg"), WithProfile(plain, icc));
        platform::ReadNotes notes;
        const auto bitmap = convert::LoadJpgPicture(dir.File("p.jpg"), &notes);
        // A profile that can be used must leave no note.
        EXPECT_FALSE(notes.unusableProfile);

        // The source's pixels as the program decodes them, before any colour
        // management; CMYK straight from libjpeg (stored inverted, Adobe's way).
        Bytes expected;
        const std::size_t n = static_cast<std::size_t>(kW) * kH;
        if (c.components == 4) {
            jpeg_decompress_struct ci{};
            jpeg_error_mgr err{};
            ci.err = jpeg_std_error(&err);
            jpeg_create_decompress(&ci);
            jpeg_mem_src(&ci, plain.data(), static_cast<unsigned long>(plain.size()));
            jpeg_read_header(&ci, TRUE);
            // The Adobe marker tells libjpeg's output that the inks are stored inverted. That is
            // why the reference below reads them as TYPE_CMYK_8_REV.
            ASSERT_TRUE(ci.saw_Adobe_marker);
            // The DCT method is set after the header has been read and before
            // jpeg_start_decompress, which fixes it for the decode.
            ci.dct_method = JDCT_FLOAT;
            jpeg_start_decompress(&ci);
            Bytes cmyk(n * 4);
            while (ci.output_scanline < ci.output_height) {
                // Each scanline is decoded straight into its place: row output_scanline, kW * 4
                // bytes each.
                JSAMPROW row = cmyk.data() + ci.output_scanline * kW * 4;
                jpeg_read_scanlines(&ci, &row, 1);
            }
            jpeg_finish_decompress(&ci);
            jpeg_destroy_decompress(&ci);
            expected = Reference(icc, cmyk.data(), n, TYPE_CMYK_8_REV);
        } else {
            const auto decoded = testsupport::DecodeJpegAsProgram(plain);
            Bytes samples = decoded.rgb;
            // Grey is decoded as RGB triples, and the first channel of each pixel is packed into
            // the front of `samples`. Reference reads only the first n bytes, so the rest is
            // ignored.
            if (c.components == 1)
                for (std::size_t i = 0; i < n; ++i)
                    samples[i] = decoded.rgb[3 * i];
            expected =
                Reference(icc, samples.data(), n, c.components == 1 ? TYPE_GRAY_8 : TYPE_RGB_8);
        }
        const Bytes got = RgbOf(*bitmap);
        // The program's pixels must lie within the case's tolerance of lcms's unoptimised
        // conversion of the same decoded source.
        EXPECT_LE(MaxDifference(got, expected), c.tolerance);
        testsupport::WriteFileBytes(dir.File("plain.jpg"), plain);
        // The untagged file's reading must differ from the tagged one by at least c.effect
        // somewhere. Otherwise a reader that ignores the profile could pass the tolerance check.
        EXPECT_GE(MaxDifference(got, RgbOf(*convert::LoadJpgPicture(dir.File("plain.jpg")))),
                  c.effect)
            << "the profile made no difference";
    }
}

// --- every path: resize (nearest, smooth) and the conversions ---------------

// The resize of an Adobe RGB photo equals the resize of the same photo
// turned into sRGB beforehand (up to JPEG's noise on flat patches). Its
// colours lie within sRGB: the smooth resize mixes a profile's colours
// before they are clipped to sRGB, so beyond sRGB it rightly differs from
// clipping first.
TEST(ColourProfile, ResizeTurnsThePhotoIntoSrgbWithEitherResampling) {
    const Bytes icc = AdobeRgb();
    Bytes inner = Patches(kW, kH, 3), adobe(inner.size());
    // Squeezes every level into 24 to 232 (0 gives 24, 255 gives 232). This keeps the patches'
    // colours inside sRGB, which the comparison above relies on.
    for (auto& v : inner)
        v = static_cast<std::uint8_t>(24 + v * 208 / 255);
    cmsHPROFILE source = cmsCreate_sRGBProfile();
    cmsHPROFILE target = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // The squeezed sRGB patches are turned into Adobe RGB values by lcms's default 8-bit
    // transform. The photo therefore carries Adobe values for colours that sRGB can hold.
    cmsHTRANSFORM toAdobe = cmsCreateTransform(source, TYPE_RGB_8, target, TYPE_RGB_8,
                                               INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsDoTransform(toAdobe, inner.data(), adobe.data(), static_cast<cmsUInt32Number>(kW * kH));
    cmsDeleteTransform(toAdobe);
    cmsCloseProfile(target);
    cmsCloseProfile(source);
    const Bytes plain = testsupport::CompressJpeg(kW, kH, 3, JCS_RGB, adobe, Fine);
    const auto decoded = testsupport::DecodeJpegAsProgram(plain);
    // What the decoded Adobe pixels are in sRGB. Compressed again, this is the photo converted
    // beforehand.
    const Bytes srgb = Reference(icc, decoded.rgb.data(), decoded.rgb.size() / 3, TYPE_RGB_8);
    TempDir dir;
    testsupport::WriteFileBytes(dir.File("tagged.jpg"), WithProfile(plain, icc));
    testsupport::WriteFileBytes(dir.File("converted.jpg"),
                                testsupport::CompressJpeg(kW, kH, 3, JCS_RGB, srgb, Fine));
    testsupport::WriteFileBytes(dir.File("untagged.jpg"), plain);
    for (auto resampling : {resize::Resampling::Nearest, resize::Resampling::Smooth}) {
        SCOPED_TRACE(resampling == resize::Resampling::Smooth ? "smooth" : "nearest");
        const resize::FixedQuality q(true, 100);
        Bytes out[3];
        const char* names[3] = {"tagged", "converted", "untagged"};
        for (int i = 0; i < 3; ++i) {
            const std::string dest = dir.File(std::string(names[i]) + "-out.jpg");
            // Each of the three files is resized to 28 by 20, half of each side, stretched, with
            // the same settings.
            resize::ResizeJpegFile(dir.File(std::string(names[i]) + ".jpg"), dest, 28, 20, q,
                                   resize::Proportions::Stretch, resampling);
            out[i] = testsupport::DecodeJpeg(testsupport::ReadFileBytes(dest)).rgb;
        }
        // Tagged and pre-converted results may differ only by the noise of their separate
        // compressions. The untagged one must stand at least 30 levels away.
        EXPECT_LE(MaxDifference(out[0], out[1]), 6);
        EXPECT_GE(MaxDifference(out[0], out[2]), 30) << "the profile made no difference";
    }
}

// A profile that is sRGB, built in or as Debian ships it, changes no byte of
// any output; nor do the profile's segments themselves.
TEST(ColourProfile, SrgbTaggedPicturesComeOutAsUntaggedOnes) {
    std::vector<Bytes> srgbProfiles = {BuiltInSrgb()};
    const char* shipped = "/usr/share/color/icc/ghostscript/srgb.icc";
    // Debian's sRGB profile is checked only when it is installed; otherwise only lcms's built-in
    // one is.
    if (std::filesystem::exists(shipped))
        srgbProfiles.push_back(testsupport::ReadFileBytes(shipped));
    const Bytes plain = PatchJpeg(3);
    for (const Bytes& icc : srgbProfiles) {
        TempDir dir;
        testsupport::WriteFileBytes(dir.File("a.jpg"), plain);
        testsupport::WriteFileBytes(dir.File("b.jpg"), WithProfile(plain, icc));
        platform::TJPEGImage tagged;
        tagged.LoadFromFile(dir.File("b.jpg"));
        // The profile must be recognised as sRGB, not merely converted.
        EXPECT_EQ(tagged.ColourToSrgb().verdict, ProfileVerdict::Srgb);
        for (auto resampling : {resize::Resampling::Nearest, resize::Resampling::Smooth}) {
            // Both files are resized identically with either resampling. Byte-equal outputs mean
            // that neither the pixels nor the profile's segments reach the output.
            resize::ResizeJpegFile(dir.File("a.jpg"), dir.File("a-out.jpg"), 30, 17,
                                   resize::FixedQuality(false, 0), resize::Proportions::Stretch,
                                   resampling);
            resize::ResizeJpegFile(dir.File("b.jpg"), dir.File("b-out.jpg"), 30, 17,
                                   resize::FixedQuality(false, 0), resize::Proportions::Stretch,
                                   resampling);
            EXPECT_EQ(testsupport::ReadFileBytes(dir.File("a-out.jpg")),
                      testsupport::ReadFileBytes(dir.File("b-out.jpg")));
        }
        // The PNG conversion must likewise give byte-equal files.
        convert::ConvertPicture(dir.File("a.jpg"), dir.File("a.png"), convert::pkPng);
        convert::ConvertPicture(dir.File("b.jpg"), dir.File("b.png"), convert::pkPng);
        EXPECT_EQ(testsupport::ReadFileBytes(dir.File("a.png")),
                  testsupport::ReadFileBytes(dir.File("b.png")));
    }
}

// --- reading the APP2 segments ----------------------------------------------

TEST(ColourProfile, ProfileSplitOverSegmentsInAnyOrder) {
    const Bytes icc = DisplayP3();
    const Bytes plain = PatchJpeg(3);
    TempDir dir;
    testsupport::WriteFileBytes(dir.File("one.jpg"), WithProfile(plain, icc));
    // The same profile as one segment and as three segments stored in the order 3, 1, 2.
    // Byte-equal BMPs mean that the pieces are joined by their sequence numbers, not by their
    // order in the file.
    testsupport::WriteFileBytes(dir.File("three.jpg"), WithProfile(plain, icc, {3, 1, 2}));
    convert::ConvertPicture(dir.File("one.jpg"), dir.File("one.bmp"), convert::pkBmp);
    platform::ReadNotes notes;
    convert::ConvertPictureNoting(dir.File("three.jpg"), dir.File("three.bmp"), convert::pkBmp,
                                  notes);
    EXPECT_FALSE(notes.unusableProfile);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("one.bmp")),
              testsupport::ReadFileBytes(dir.File("three.bmp")));
    platform::TJPEGImage jpeg;
    jpeg.LoadFromFile(dir.File("three.jpg"));
    // Display P3 is not sRGB, so the verdict must be a conversion.
    EXPECT_EQ(jpeg.ColourToSrgb().verdict, ProfileVerdict::Converts);

    // Padding after the profile's declared size is no fault.
    Bytes padded = icc;
    // Three zero bytes beyond what the profile's size field states, split into two pieces stored
    // as 2, 1.
    padded.resize(icc.size() + 3, 0);
    testsupport::WriteFileBytes(dir.File("padded.jpg"), WithProfile(plain, padded, {2, 1}));
    convert::ConvertPicture(dir.File("padded.jpg"), dir.File("padded.bmp"), convert::pkBmp);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("one.bmp")),
              testsupport::ReadFileBytes(dir.File("padded.bmp")));

    // A piece twice, a junk one and then the good one, with the right count:
    // which of them is meant cannot be known.
    {
        // Three segments that claim a count of two: piece 1, a piece 2 of 0x5A filler, then the
        // real piece 2. A reader that keeps either copy of piece 2 would be guessing, so it must
        // refuse.
        const std::size_t half = icc.size() / 2;
        const Bytes junk(icc.size() - half, 0x5A);
        Bytes doubled(plain.begin(), plain.begin() + 2);
        for (const Bytes& seg :
             {testsupport::IccSegment(std::span(icc).first(half), 1, 2),
              testsupport::IccSegment(junk, 2, 2),
              testsupport::IccSegment(std::span(icc).subspan(half), 2, 2)})
            doubled.insert(doubled.end(), seg.begin(), seg.end());
        doubled.insert(doubled.end(), plain.begin() + 2, plain.end());
        testsupport::WriteFileBytes(dir.File("doubled.jpg"), doubled);
        platform::TJPEGImage bad;
        bad.LoadFromFile(dir.File("doubled.jpg"));
        EXPECT_TRUE(bad.ColourToSrgb().Unusable()) << "piece 2 of 2 twice";
    }

    // Broken numbering: the picture is untagged.
    const std::vector<std::vector<int>> broken = {{1, 3}, {1, 1, 2}, {1, 2, 4}, {0, 1}};
    for (const auto& order : broken) {
        testsupport::WriteFileBytes(dir.File("bad.jpg"), WithProfile(plain, icc, order));
        platform::TJPEGImage bad;
        bad.LoadFromFile(dir.File("bad.jpg"));
        EXPECT_TRUE(bad.ColourToSrgb().Unusable()) << order.size() << " segments";
    }
}

// --- bad profiles -----------------------------------------------------------

void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    // Big-endian, as ICC stores its numbers. Four bytes from `at` must exist.
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

struct BadCase {
    const char* name;
    std::function<Bytes()> icc;
};

std::vector<BadCase> BadProfiles() {
    return {
        {"cut short",
         [] {
             Bytes p = AdobeRgb();
             // The second half is cut off, while the header's size field still states the full
             // size.
             p.resize(p.size() / 2);
             return p;
         }},
        {"size field too large",
         [] {
             Bytes p = AdobeRgb();
             // The header's size field, its first four bytes, claims four times the real length.
             PutBe32(p, 0, static_cast<std::uint32_t>(p.size() * 4));
             return p;
         }},
        {"tags pointing outside",
         [] {
             Bytes p = AdobeRgb();
             // The tag count is read big-endian from byte 128. Each 12-byte entry from byte 132
             // holds signature, offset and size, and every offset (at entry + 4, e.g. byte 136 for
             // the first tag) is sent far past the end.
             const std::uint32_t tags =
                 (std::uint32_t{p[128]} << 24) | (p[129] << 16) | (p[130] << 8) | p[131];
             for (std::uint32_t t = 0; t < tags; ++t)
                 PutBe32(p, 132 + 12 * t + 4, 0x7FFFFF00);
             return p;
         }},
        {"CMYK profile on an RGB picture",
         [] {
             // When default_cmyk.icc is not installed, the grey profile is used instead, which is
             // just as much a mismatch for an RGB picture.
             return std::filesystem::exists(kCmykProfile) ? testsupport::ReadFileBytes(kCmykProfile)
                                                          : GreyGamma18();
         }},
        {"refused by lcms",
         [] {
             // 600 bytes of filler with a matching size field and the signature "acsp" at byte 36:
             // enough to look like a profile, but lcms is expected to refuse to open it.
             Bytes p(600, 0x5A);
             PutBe32(p, 0, 600);
             std::copy_n("acsp", 4, p.begin() + 36);
             return p;
         }},
    };
}

TEST(ColourProfile, BadProfilesLeaveThePictureUntaggedWithANote) {
    const Bytes plain = PatchJpeg(3);
    TempDir dir;
    testsupport::WriteFileBytes(dir.File("plain.jpg"), plain);
    // The untagged picture's BMP is the baseline. Each bad profile must produce a note and a BMP
    // that is byte-equal to it.
    convert::ConvertPicture(dir.File("plain.jpg"), dir.File("plain.bmp"), convert::pkBmp);
    const Bytes untagged = testsupport::ReadFileBytes(dir.File("plain.bmp"));
    for (const auto& c : BadProfiles()) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFileBytes(dir.File("bad.jpg"), WithProfile(plain, c.icc()));
        platform::ReadNotes notes;
        convert::ConvertPictureNoting(dir.File("bad.jpg"), dir.File("bad.bmp"), convert::pkBmp,
                                      notes);
        EXPECT_TRUE(notes.unusableProfile);
        EXPECT_EQ(testsupport::ReadFileBytes(dir.File("bad.bmp")), untagged);
    }
}

// --- PNG iCCP and BMP version 5 ---------------------------------------------

pngtest::Bytes PatchPng(const Bytes& icc, bool compressIcc = true) {
    // Each row starts with filter byte 0 (no filter), followed by its RGB bytes.
    Bytes rows;
    const Bytes rgb = Patches(kW, kH, 3);
    for (int y = 0; y < kH; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), rgb.begin() + y * kW * 3, rgb.begin() + (y + 1) * kW * 3);
    }
    Bytes iccp;
    // An empty profile gives no iCCP chunk at all, which yields the untagged PNG.
    if (!icc.empty()) {
        Bytes body = pngtest::Concat({pngtest::Text("photo"), {0, 0}});
        // With compressIcc false, the raw profile stands where deflated data belongs, so inflating
        // it fails.
        const Bytes z = compressIcc ? pngtest::Zlib(icc) : icc;
        body.insert(body.end(), z.begin(), z.end());
        iccp = pngtest::Chunk("iCCP", body);
    }
    // IHDR with bit depth 8 and colour type 2, truecolour without alpha.
    return pngtest::Png(pngtest::Ihdr(kW, kH, 8, 2), rows, iccp);
}

TEST(ColourProfile, PngWithIccpThroughPng2BmpAndPng2Jpg) {
    const Bytes icc = DisplayP3();
    const Bytes rgb = Patches(kW, kH, 3);
    // PNG is lossless, so the raw patches themselves are the decoded source that lcms turns into
    // the reference.
    const Bytes expected = Reference(icc, rgb.data(), rgb.size() / 3, TYPE_RGB_8);
    TempDir dir;
    testsupport::WriteFileBytes(dir.File("p3.png"), PatchPng(icc));
    convert::ConvertPicture(dir.File("p3.png"), dir.File("p3.bmp"), convert::pkBmp);
    EXPECT_LE(MaxDifference(RgbOf(*convert::LoadBmpPicture(dir.File("p3.bmp"))), expected), 2);
    // png2jpg encodes the same turned pixels as the (untagged) BMP of them.
    convert::ConvertPicture(dir.File("p3.png"), dir.File("p3.jpg"), convert::pkJpg);
    convert::ConvertPicture(dir.File("p3.bmp"), dir.File("p3-from-bmp.jpg"), convert::pkJpg);
    // The PNG converted to JPEG directly and the BMP converted to JPEG must be byte-equal.
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("p3.jpg")),
              testsupport::ReadFileBytes(dir.File("p3-from-bmp.jpg")));

    // A 16 MiB profile (a few KiB compressed) and one that does not inflate.
    Bytes huge = AdobeRgb();
    // 16 << 20 is 16777216 bytes. The added zeros deflate to a few KiB, and the size field is
    // rewritten so that the profile claims its whole length. The reader is expected to refuse it.
    huge.resize(std::size_t{16} << 20);
    PutBe32(huge, 0, static_cast<std::uint32_t>(huge.size()));
    testsupport::WriteFileBytes(dir.File("plain.png"), PatchPng({}));
    convert::ConvertPicture(dir.File("plain.png"), dir.File("plain.bmp"), convert::pkBmp);
    // Both bad PNGs must give the unusable-profile note and a BMP that is byte-equal to the
    // untagged PNG's.
    for (const auto& [name, png] : {std::pair{"16 MiB", PatchPng(huge)},
                                    std::pair{"not deflated", PatchPng(DisplayP3(), false)}}) {
        SCOPED_TRACE(name);
        testsupport::WriteFileBytes(dir.File("bad.png"), png);
        platform::ReadNotes notes;
        convert::ConvertPictureNoting(dir.File("bad.png"), dir.File("bad.bmp"), convert::pkBmp,
                                      notes);
        EXPECT_TRUE(notes.unusableProfile);
        EXPECT_EQ(testsupport::ReadFileBytes(dir.File("bad.bmp")),
                  testsupport::ReadFileBytes(dir.File("plain.bmp")));
    }
}

// A version 5 BMP, bottom-up, with the profile after the pixels: 24 bits,
// or 32 with the standard masks given (blue, green, red, a spare byte).
Bytes V5Bmp(const Bytes& rgb, const Bytes& icc, std::uint32_t claimedSize, int bits = 24) {
    const std::uint32_t bytesPerPixel = static_cast<std::uint32_t>(bits / 8);
    // Rows are rounded up to four bytes. At 56 pixels, 168 and 224 bytes need no padding, but the
    // formula holds for any width.
    const std::uint32_t stride = (kW * bytesPerPixel + 3) & ~3u;
    const std::uint32_t pixels = stride * kH;
    Bytes b(14 + 124, 0);
    auto le = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    // The file size counts the headers, the pixels and the profile.
    le(2, static_cast<std::uint32_t>(14 + 124 + pixels + icc.size()));
    le(10, 14 + 124);
    le(14, 124);
    le(18, kW);
    // A positive height means that rows are stored bottom-up.
    le(22, kH);
    b[26] = 1, b[28] = static_cast<std::uint8_t>(bits);
    if (bits == 32) {
        le(14 + 16, 3); // BI_BITFIELDS
        le(14 + 40, 0x00FF0000);
        le(14 + 44, 0x0000FF00);
        le(14 + 48, 0x000000FF);
    }
    le(14 + 56, 0x4D424544); // "MBED"
    // The profile's offset counts from the start of the 124-byte info header, not of the file. So
    // 124 + pixels places it right after the pixels.
    le(14 + 112, 124 + pixels);
    // The claimed size may differ from the profile's length, which lets a test make it run past
    // the file's end.
    le(14 + 116, claimedSize);
    for (int y = kH - 1; y >= 0; --y) {
        for (int x = 0; x < kW; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kW + x) * 3];
            // Pixels are stored as blue, green, red. At 32 bits a zero spare byte follows each
            // one.
            b.insert(b.end(), {p[2], p[1], p[0]});
            if (bits == 32) b.push_back(0);
        }
        // Zero padding up to the row's stride.
        b.resize(b.size() + stride - kW * bytesPerPixel, 0);
    }
    b.insert(b.end(), icc.begin(), icc.end());
    return b;
}

TEST(ColourProfile, BmpVersion5EmbeddedProfile) {
    const Bytes icc = Romm();
    const Bytes rgb = Patches(kW, kH, 3);
    TempDir dir;
    for (int bits : {24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        testsupport::WriteFileBytes(
            dir.File("romm.bmp"), V5Bmp(rgb, icc, static_cast<std::uint32_t>(icc.size()), bits));
        // Both depths go through bmp2png and are read back from the PNG. They must lie within 2 of
        // lcms's conversion of the exact source pixels.
        convert::ConvertPicture(dir.File("romm.bmp"), dir.File("romm.png"), convert::pkPng);
        EXPECT_LE(MaxDifference(RgbOf(*convert::LoadPngPicture(dir.File("romm.png"))),
                                Reference(icc, rgb.data(), rgb.size() / 3, TYPE_RGB_8)),
                  2);
    }

    // A size past the file's end: untagged, with the note.
    testsupport::WriteFileBytes(dir.File("cut.bmp"),
                                V5Bmp(rgb, icc, static_cast<std::uint32_t>(icc.size() + 1)));
    platform::ReadNotes notes;
    convert::ConvertPictureNoting(dir.File("cut.bmp"), dir.File("cut.png"), convert::pkPng, notes);
    EXPECT_TRUE(notes.unusableProfile);
    // Both BMP and PNG are lossless, so with the profile refused the output must equal the source
    // pixels exactly.
    EXPECT_EQ(RgbOf(*convert::LoadPngPicture(dir.File("cut.png"))), rgb);
}

// Pictures worked on at once share the cached transforms.
TEST(ColourProfile, ConversionsAreSharedAcrossThreads) {
    const Bytes icc = AdobeRgb();
    std::vector<std::shared_ptr<const platform::ColourTransform>> seen(8);
    std::vector<std::thread> threads;
    Bytes first(300 * 3);
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<Bytes> results(seen.size(), first);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // All eight threads ask for the same profile's conversion at the same time. Each keeps
            // the shared pointer it got.
            auto c = platform::ConversionToSrgb(std::span<const std::uint8_t>(icc),
                                                PixelLayout::Rgb, PixelLayout::Rgb);
            seen[i] = c.transform;
            for (int k = 0; k < 50; ++k) {
                // A fresh copy is converted in place 50 times, and the last result is kept, so all
                // threads use the one transform concurrently for a while.
                Bytes row = first;
                c.transform->Convert(row.data(), row.data(), row.size() / 3);
                results[i] = row;
            }
        });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Equal pointers show that the cache hands out one transform for this profile. Equal
        // results show that concurrent use does not disturb it.
        EXPECT_EQ(seen[i], seen[0]) << "one transform per distinct profile";
        EXPECT_EQ(results[i], results[0]);
    }
    EXPECT_LE(MaxDifference(results[0], Reference(icc, first.data(), 300, TYPE_RGB_8)), 2);
}

// --- the own matrix-shaper path ----------------------------------------------

// The profile a HEIF file carries in its colour box ("colr" of type "prof").
Bytes HeifProfile(const std::filesystem::path& file) {
    const Bytes heif = testsupport::ReadFileBytes(file.string());
    const std::string_view box = "colrprof";
    // Finds the first occurrence of the bytes "colrprof", the box type followed by its colour
    // type.
    const auto at = std::search(heif.begin(), heif.end(), box.begin(), box.end());
    // Needs the 8 searched bytes plus 4 more for a size. When nothing is found, `at` is the end,
    // and the empty result fails the test's non-empty check.
    if (heif.end() - at < 12) return {};
    const auto icc = at + static_cast<std::ptrdiff_t>(box.size());
    // These are the profile's own first four bytes, its big-endian size field. The profile is
    // taken whole, that field included.
    const std::size_t size =
        (std::size_t{icc[0]} << 24) | (std::size_t{icc[1]} << 16) | (icc[2] << 8) | icc[3];
    // A profile that would run past the file's end gives an empty result.
    if (static_cast<std::size_t>(heif.end() - icc) < size) return {};
    return Bytes(icc, icc + static_cast<std::ptrdiff_t>(size));
}

// Display P3 with a table (AToB0) beside its matrix: lcms takes the table.
Bytes WithTable(const Bytes& icc) {
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // A 3-in, 3-out pipeline with one stage of gamma 0.5 curves, written as AToB0. Curves and
    // pipeline are freed after lcms has taken its copies.
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    cmsToneCurve* half = cmsBuildGamma(nullptr, 0.5);
    cmsToneCurve* curves[3] = {half, half, half};
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsFreeToneCurve(half);
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    return SavedProfile(p);
}

// Every 15th level of each channel, 0 and 255 included: 18 x 18 x 18 colours, as RGB.
Bytes Grid18() {
    Bytes rgb;
    // Steps of 15 hit 255 exactly (17 * 15), giving 18 levels per channel and 5832 colours.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15)
                rgb.insert(rgb.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    return rgb;
}

// lcms's own conversion of RGB pixels into sRGB: its optimised 8-bit
// transform (what the program used before) or in floating point.
Bytes LcmsRgb(const Bytes& icc, const Bytes& rgb, bool floating) {
    cmsHPROFILE source =
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The same format is used on both sides. Without flags against it, lcms optimises the 8-bit
    // transform into its own tables.
    const cmsUInt32Number format = floating ? TYPE_RGB_FLT : TYPE_RGB_8;
    cmsHTRANSFORM t = cmsCreateTransform(source, format, srgb, format,
                                         INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    EXPECT_TRUE(t);
    if (!t) return {};
    const auto n = static_cast<cmsUInt32Number>(rgb.size() / 3);
    Bytes out(rgb.size());
    if (floating) {
        // Floats are scaled into 0 to 1. Results are rounded back and clamped, so that for example
        // 0.5 gives 128 and values outside the range become 0 or 255.
        std::vector<float> in(rgb.begin(), rgb.end()), res(rgb.size());
        for (float& v : in)
            v /= 255.0f;
        cmsDoTransform(t, in.data(), res.data(), n);
        for (std::size_t i = 0; i < res.size(); ++i)
            out[i] = static_cast<std::uint8_t>(std::clamp(res[i] * 255.0f + 0.5f, 0.0f, 255.0f));
    } else {
        cmsDoTransform(t, rgb.data(), out.data(), n);
    }
    cmsDeleteTransform(t);
    return out;
}

TEST(ColourProfile, MatrixShaperPathWithinOneLevelOfLcms) {
    struct Case {
        std::string name;
        Bytes icc;
        // When set, the program must find the profile to be sRGB instead of converting it.
        bool srgb = false;
    };
    std::vector<Case> cases = {{"Display P3", DisplayP3()},
                               {"Adobe RGB", AdobeRgb()},
                               {"ROMM", Romm()},
                               {"sRGB primaries, gamma 2.1", NearSrgb()},
                               {"Adobe RGB of the EXIF mark",
                                Bytes(platform::AdobeRgbProfile().begin(),
                                      platform::AdobeRgbProfile().end())},
                               {"built-in sRGB", BuiltInSrgb(), true}};
    // Profiles as others wrote them: Debian's (libgs-common) and a phone's, in HEIF.
    const std::filesystem::path gs = "/usr/share/color/icc/ghostscript";
    // A missing Debian profile ends the whole test through VARNELO_MISSING, before any case is
    // checked.
    for (const char* name : {"a98.icc", "rommrgb.icc", "default_rgb.icc", "ps_rgb.icc",
                             "esrgb.icc", "scrgb.icc", "srgb.icc"}) {
        if (!std::filesystem::exists(gs / name))
            VARNELO_MISSING((gs / name).string() << " (Debian package libgs-common)");
        // Of these, only srgb.icc and default_rgb.icc are expected to be recognised as sRGB.
        cases.push_back({name, testsupport::ReadFileBytes((gs / name).string()),
                         std::string_view(name) == "srgb.icc" ||
                             std::string_view(name) == "default_rgb.icc"});
    }
    // Without the HEIC test data the whole test is skipped, or fails when the data is required.
    REQUIRE_TESTDATA("heic");
    for (const char* name : {"pug.heic", "arrow.heic"})
        cases.push_back({name, HeifProfile(testsupport::TestDataDir() / "heic" / name)});

    const Bytes grid = Grid18();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.icc.empty());
        // Every case, sRGB ones included, must be accepted by the matrix-shaper path, and it must
        // come within one level of both lcms transforms.
        const auto fast = platform::MatrixShaperToSrgb(c.icc, PixelLayout::Rgb, PixelLayout::Rgb);
        ASSERT_TRUE(fast) << "not taken as a matrix-shaper";
        Bytes got(grid.size());
        fast->Convert(grid.data(), got.data(), grid.size() / 3);
        EXPECT_LE(MaxDifference(got, LcmsRgb(c.icc, grid, false)), 1) << "against lcms, 8 bits";
        EXPECT_LE(MaxDifference(got, LcmsRgb(c.icc, grid, true)), 1) << "against lcms, float";

        // The program takes it (or finds the profile to be sRGB), in every
        // layout, also in place, alpha carried over.
        const auto bgr = platform::ConversionToSrgb(c.icc, PixelLayout::Bgr, PixelLayout::Bgr);
        // An sRGB verdict leaves no transform to check, so the layout checks are skipped for that
        // case.
        if (c.srgb) {
            EXPECT_EQ(bgr.verdict, ProfileVerdict::Srgb);
            continue;
        }
        ASSERT_TRUE(bgr.transform);
        // A non-null Shaper() means that the program chose its own matrix-shaper path.
        ASSERT_TRUE(bgr.transform->Shaper()) << "the program took lcms";
        Bytes bgra, rgba, expectedBgra;
        for (std::size_t i = 0; i < grid.size(); i += 3) {
            // Alpha is the byte offset truncated to 8 bits, so it cycles through many values. It
            // must come out unchanged.
            const auto alpha = static_cast<std::uint8_t>(i);
            bgra.insert(bgra.end(), {grid[i + 2], grid[i + 1], grid[i], alpha});
            rgba.insert(rgba.end(), {grid[i], grid[i + 1], grid[i + 2], alpha});
            expectedBgra.insert(expectedBgra.end(), {got[i + 2], got[i + 1], got[i], alpha});
        }
        const std::size_t n = grid.size() / 3;
        // BGRA is converted in place, and RGBA is converted to RGB with the alpha dropped. Both
        // must equal the RGB result above exactly.
        platform::ConversionToSrgb(c.icc, PixelLayout::Bgra, PixelLayout::Bgra)
            .transform->Convert(bgra.data(), bgra.data(), n);
        EXPECT_TRUE(bgra == expectedBgra) << "BGRA in place";
        Bytes toRgb(grid.size());
        platform::ConversionToSrgb(c.icc, PixelLayout::Rgba, PixelLayout::Rgb)
            .transform->Convert(rgba.data(), toRgb.data(), n);
        EXPECT_TRUE(toRgb == got) << "RGBA to RGB";
    }

    // A profile with a table beside its matrix keeps lcms, which takes the table.
    const Bytes table = WithTable(DisplayP3());
    // With the table present, the matrix-shaper path must refuse. The program falls back to an
    // lcms transform, whose output must equal lcms's own 8-bit conversion exactly.
    EXPECT_FALSE(platform::MatrixShaperToSrgb(table, PixelLayout::Rgb, PixelLayout::Rgb));
    const auto lcms = platform::ConversionToSrgb(table, PixelLayout::Rgb, PixelLayout::Rgb);
    ASSERT_TRUE(lcms.transform);
    EXPECT_FALSE(lcms.transform->Shaper());
    Bytes viaTable(grid.size());
    lcms.transform->Convert(grid.data(), viaTable.data(), grid.size() / 3);
    EXPECT_LE(MaxDifference(viaTable, LcmsRgb(table, grid, false)), 0);
}

// CMYK goes through a table sampled from lcms: as near lcms's unoptimised
// 16-bit transform as lcms's own 8-bit one (what the program used before).
TEST(ColourProfile, CmykTableNearLcms) {
    // Every 17th level of each ink, stored plain and inverted.
    Bytes inks;
    // Steps of 17 hit 255 exactly (15 * 17), giving 16 levels per ink and 65536 combinations.
    for (int c = 0; c < 256; c += 17)
        for (int m = 0; m < 256; m += 17)
            for (int y = 0; y < 256; y += 17)
                for (int k = 0; k < 256; k += 17)
                    inks.insert(inks.end(), {std::uint8_t(c), std::uint8_t(m), std::uint8_t(y),
                                             std::uint8_t(k)});
    Bytes inverted = inks;
    for (auto& v : inverted)
        v = static_cast<std::uint8_t>(255 - v);
    const std::size_t n = inks.size() / 4;
    const std::filesystem::path gs = "/usr/share/color/icc/ghostscript";
    for (const char* name : {"default_cmyk.icc", "ps_cmyk.icc"}) {
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(gs / name))
            VARNELO_MISSING((gs / name).string() << " (Debian package libgs-common)");
        const Bytes icc = testsupport::ReadFileBytes((gs / name).string());
        cmsHPROFILE source =
            cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // lcms's default, optimised 8-bit transform, the one the error comparison below is
        // measured against.
        cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_CMYK_8, srgb, TYPE_RGB_8,
                                             INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_BLACKPOINTCOMPENSATION);
        cmsCloseProfile(srgb);
        cmsCloseProfile(source);
        ASSERT_TRUE(t);
        Bytes lcms8(n * 3);
        cmsDoTransform(t, inks.data(), lcms8.data(), static_cast<cmsUInt32Number>(n));
        cmsDeleteTransform(t);
        // The unoptimised 16-bit conversion that both the table and lcms's 8-bit result are judged
        // against.
        const Bytes lcms16 = Reference(icc, inks.data(), n, TYPE_CMYK_8);

        const auto plain = platform::ConversionToSrgb(icc, PixelLayout::Cmyk, PixelLayout::Rgb);
        const auto flipped =
            platform::ConversionToSrgb(icc, PixelLayout::CmykInverted, PixelLayout::Rgb);
        ASSERT_TRUE(plain.transform && flipped.transform);
        Bytes got(n * 3), gotInverted = inverted;
        plain.transform->Convert(inks.data(), got.data(), n);
        // In place, each pixel's 4 input bytes give way to 3 output bytes. Only the first n * 3
        // bytes hold the result, hence the resize before comparing.
        flipped.transform->Convert(gotInverted.data(), gotInverted.data(), n); // in place
        gotInverted.resize(n * 3);
        EXPECT_TRUE(gotInverted == got) << "inverted inks";
        // Against the 16-bit conversion, on average and at the worst, the
        // table is no further off than lcms's 8-bit transform, whose grid
        // of heavy inks gives up to some 30 levels there itself.
        double ownError = 0, lcmsError = 0;
        int ownWorst = 0, lcmsWorst = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const int own = std::abs(int{got[i]} - int{lcms16[i]});
            const int before = std::abs(int{lcms8[i]} - int{lcms16[i]});
            ownError += own, lcmsError += before;
            ownWorst = std::max(ownWorst, own), lcmsWorst = std::max(lcmsWorst, before);
        }
        // The table's summed error may exceed lcms's 8-bit error by at most 5%, its worst error
        // may be no larger, and its mean may be at most 1.1 levels per channel.
        EXPECT_LE(ownError, lcmsError * 1.05);
        EXPECT_LE(ownWorst, lcmsWorst);
        EXPECT_LE(ownError / static_cast<double>(got.size()), 1.1);
    }
}

// Drawn smaller or larger by nearest neighbour, a CMYK photo with a
// profile turns only the stored columns it places: every placed pixel is
// what turning the whole picture gives there.
TEST(ColourProfile, CmykNearestTurnsThePlacedColumnsAsTheWholePicture) {
    if (!std::filesystem::exists(kCmykProfile))
        VARNELO_MISSING(kCmykProfile << " (Debian package libgs-common)");
    platform::TJPEGImage tagged;
    // The CMYK patch JPEG with the printer profile, read from memory.
    tagged.LoadFromBytes(WithProfile(PatchJpeg(4), testsupport::ReadFileBytes(kCmykProfile)));
    ASSERT_EQ(tagged.ColourToSrgb().verdict, ProfileVerdict::Converts);
    platform::TBitmap whole;
    // The whole picture, turned into sRGB in one go.
    tagged.AssignTo(whole);
    platform::TJPEGImage converted;
    // A second image that holds the already turned picture with no profile. Drawing it shows what
    // turning everything first gives.
    converted.Assign(whole);
    // One size shrinks the picture (23 by 17). The other, 117 by 43, enlarges it and repeats
    // columns.
    for (auto [w, h] : {std::pair{23, 17}, std::pair{kW * 2 + 5, kH + 3}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        platform::TBitmap drawn, expected;
        for (auto* b : {&drawn, &expected}) {
            // Both targets are 24-bit at the drawn size.
            b->SetPixelFormat(platform::TPixelFormat::pf24bit);
            b->SetSize(w, h);
        }
        tagged.StretchDraw(drawn, platform::TRect{0, 0, w, h});
        converted.StretchDraw(expected, platform::TRect{0, 0, w, h});
        EXPECT_TRUE(RgbOf(drawn) == RgbOf(expected));
    }
}

} // namespace

// --- pictures that once came out wrong --------------------------------------

namespace hard {

// `icc` with every table but AToB0 (and its reverse BToA0) dropped: what
// many scanner, camera and printer profiles carry.
Bytes OnlyAToB0(const Bytes& icc) {
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // In lcms, writing a null tag deletes that tag.
    for (cmsTagSignature tag : {cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA1Tag, cmsSigBToA2Tag})
        cmsWriteTag(p, tag, nullptr);
    // The AToB0 table must remain, and lcms must report no table for relative colorimetric when
    // the profile is used as input.
    EXPECT_TRUE(cmsIsTag(p, cmsSigAToB0Tag));
    EXPECT_FALSE(cmsIsIntentSupported(p, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT));
    return SavedProfile(p);
}

Bytes LinearGrey() {
    // A grey profile on D50 white with gamma 1.0. The curve is freed once the profile holds it.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    Bytes icc = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return icc;
}

// Grey levels through lcms in floating point, as RGB.
Bytes GreyReference(const Bytes& icc, const Bytes& levels) {
    cmsHPROFILE source =
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Floating-point grey in, floating-point RGB out, unoptimised. Results are rounded and clamped
    // to 8 bits per channel below.
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_GRAY_FLT, srgb, TYPE_RGB_FLT,
                                         INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    std::vector<float> in(levels.begin(), levels.end()), out(levels.size() * 3);
    for (float& v : in)
        v /= 255.0f;
    cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(in.size()));
    cmsDeleteTransform(t);
    Bytes rgb;
    for (float v : out)
        rgb.push_back(static_cast<std::uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)));
    return rgb;
}

// An APP1 EXIF segment (little-endian TIFF) with ColorSpace `space` in the
// EXIF directory and, when given, the interoperability index `index`.
Bytes ExifColourSegment(std::uint16_t space, const std::string& index) {
    // A little-endian TIFF header whose first directory, IFD0, is at byte 8. All offsets in the
    // entries count from this header's start.
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](std::uint16_t v) { t.insert(t.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            t.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        u16(tag), u16(type), u32(count), u32(value);
    };
    const bool interop = !index.empty();
    // IFD0 at 8: one entry, the EXIF pointer; EXIF IFD at 26.
    u16(1), entry(0x8769, 4, 1, 26), u32(0);
    const std::uint16_t exifEntries = interop ? 2 : 1;
    // With two entries the interoperability directory starts at 26 + 2 + 24 + 4 = 56.
    const std::uint32_t interopAt = 26 + 2 + 12 * exifEntries + 4;
    // ColorSpace (0xA001) as a SHORT whose value sits inline.
    u16(exifEntries), entry(0xA001, 3, 1, space);
    if (interop) entry(0xA005, 4, 1, interopAt);
    u32(0);
    if (interop) {
        std::uint32_t text = 0;
        // The index's first three characters are packed little-endian into the 4-byte value, and
        // the fourth byte stays 0 as the ASCII terminator. A non-empty index must therefore have
        // at least three characters.
        for (std::size_t i = 0; i < 3; ++i)
            text |= std::uint32_t(std::uint8_t(index[i])) << (8 * i);
        u16(1), entry(0x0001, 2, 4, text), u32(0);
    }
    // APP1 marker, two length bytes filled in below, then "Exif" and two zero bytes before the
    // TIFF data.
    Bytes seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), t.begin(), t.end());
    // The big-endian length counts itself and the payload but not the marker, hence size - 2.
    seg[2] = static_cast<std::uint8_t>((seg.size() - 2) >> 8);
    seg[3] = static_cast<std::uint8_t>(seg.size() - 2);
    return seg;
}

Bytes WithSegmentAfterSoi(const Bytes& jpeg, const Bytes& segment) {
    // The segment goes right after SOI, before any segment the JPEG already had.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A version 5 BMP of 16 bits a pixel (5-6-5 masks), top-down, with `icc`.
Bytes V5Bmp565(const std::vector<std::uint16_t>& px, int w, int h, const Bytes& icc) {
    const std::uint32_t stride = (static_cast<std::uint32_t>(w) * 2 + 3) & ~3u;
    const std::uint32_t pixels = stride * static_cast<std::uint32_t>(h);
    Bytes b(14 + 124, 0);
    auto le = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    le(2, static_cast<std::uint32_t>(14 + 124 + pixels + icc.size()));
    le(10, 14 + 124);
    le(14, 124);
    le(18, static_cast<std::uint32_t>(w));
    // A negative height means that rows are stored top-down.
    le(22, static_cast<std::uint32_t>(-h));
    b[26] = 1, b[28] = 16;
    le(30, 3); // bit fields
    // Masks for red in the top 5 bits, green in the middle 6 and blue in the low 5.
    le(14 + 40, 0xF800), le(14 + 44, 0x07E0), le(14 + 48, 0x001F);
    le(14 + 56, 0x4D424544); // "MBED"
    // Profile offset from the info header's start, just past the pixels, and the profile's true
    // size.
    le(14 + 112, 124 + pixels);
    le(14 + 116, static_cast<std::uint32_t>(icc.size()));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint16_t v = px[static_cast<std::size_t>(y * w + x)];
            // Each pixel is stored as a 16-bit little-endian value.
            b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
        }
        // At 8 pixels a row is 16 bytes and needs no padding.
        b.resize(b.size() + stride - static_cast<std::uint32_t>(w) * 2, 0);
    }
    b.insert(b.end(), icc.begin(), icc.end());
    return b;
}

} // namespace hard

// Each kind of picture that was once read wrong, against lcms's own
// conversion of the same decoded pixels.
TEST(ColourProfile, HardCasesMatchLcms) {
    using namespace hard;
    TempDir dir;
    const std::size_t n = static_cast<std::size_t>(kW) * kH;
    struct Case {
        const char* name;
        std::function<void()> check;
    };
    // Each case is a lambda. A skip or failure from the macros inside one returns from that lambda
    // only, so the later cases still run.
    const Case cases[] = {
        {"CMYK profile with AToB0 only",
         [&] {
             if (!std::filesystem::exists(kCmykProfile))
                 VARNELO_MISSING(kCmykProfile << " (Debian package libgs-common)");
             // The printer profile reduced to AToB0. The reading must give no unusable note and
             // lie within 4 of lcms's 16-bit conversion of libjpeg's inverted CMYK.
             const Bytes icc = OnlyAToB0(testsupport::ReadFileBytes(kCmykProfile));
             const Bytes plain = PatchJpeg(4);
             testsupport::WriteFileBytes(dir.File("a2b0.jpg"), WithProfile(plain, icc));
             platform::ReadNotes notes;
             const auto bitmap = convert::LoadJpgPicture(dir.File("a2b0.jpg"), &notes);
             EXPECT_FALSE(notes.unusableProfile);
             jpeg_decompress_struct ci{};
             jpeg_error_mgr err{};
             ci.err = jpeg_std_error(&err);
             jpeg_create_decompress(&ci);
             jpeg_mem_src(&ci, plain.data(), static_cast<unsigned long>(plain.size()));
             jpeg_read_header(&ci, TRUE);
             ci.dct_method = JDCT_FLOAT;
             jpeg_start_decompress(&ci);
             Bytes cmyk(n * 4);
             while (ci.output_scanline < ci.output_height) {
                 JSAMPROW row = cmyk.data() + ci.output_scanline * kW * 4;
                 jpeg_read_scanlines(&ci, &row, 1);
             }
             jpeg_finish_decompress(&ci);
             jpeg_destroy_decompress(&ci);
             EXPECT_LE(MaxDifference(RgbOf(*bitmap), Reference(icc, cmyk.data(), n,
                                                               TYPE_CMYK_8_REV)),
                       4);
         }},
        {"PNG with iCCP and gAMA, in either order",
         [&] {
             const Bytes icc = Romm();
             const Bytes rgb = Patches(kW, kH, 3);
             const Bytes expected = Reference(icc, rgb.data(), n, TYPE_RGB_8);
             Bytes iccpBody = pngtest::Concat({pngtest::Text("photo"), {0, 0}});
             const Bytes z = pngtest::Zlib(icc);
             iccpBody.insert(iccpBody.end(), z.begin(), z.end());
             const Bytes iccp = pngtest::Chunk("iCCP", iccpBody);
             const Bytes gama = pngtest::Chunk("gAMA", {0, 0, 0xD9, 0x04}); // 1/1.8
             Bytes rows;
             for (int y = 0; y < kH; ++y) {
                 rows.push_back(0);
                 rows.insert(rows.end(), rgb.begin() + y * kW * 3, rgb.begin() + (y + 1) * kW * 3);
             }
             // The gAMA chunk stands once before and once after iCCP. The expected pixels come
             // from the profile alone, so gAMA must not change the result either way.
             for (const Bytes& before : {pngtest::Concat({iccp, gama}), pngtest::Concat({gama, iccp})}) {
                 testsupport::WriteFileBytes(dir.File("g.png"),
                                             pngtest::Png(pngtest::Ihdr(kW, kH, 8, 2), rows, before));
                 EXPECT_LE(MaxDifference(RgbOf(*convert::LoadPngPicture(dir.File("g.png"))),
                                         expected),
                           2);
             }
         }},
        {"Adobe RGB marked in EXIF only",
         [&] {
             const Bytes plain = PatchJpeg(3);
             const auto decoded = testsupport::DecodeJpegAsProgram(plain);
             // What the decoded pixels become under Adobe RGB and under Display P3. These are the
             // readings the EXIF marks should lead to.
             const Bytes adobe = Reference(AdobeRgb(), decoded.rgb.data(), n, TYPE_RGB_8);
             const Bytes p3 = Reference(DisplayP3(), decoded.rgb.data(), n, TYPE_RGB_8);
             struct Mark {
                 std::uint16_t space;
                 const char* index;
                 bool embedP3;
                 const Bytes& expected;
             };
             // As listed: index "R03" with 0xFFFF, or space 2 with no index, gives Adobe RGB.
             // "R98" leaves the pixels as decoded, whatever the space. An embedded Display P3
             // profile overrides the EXIF mark.
             const Mark marks[] = {
                 {0xFFFF, "R03", false, adobe},
                 {2, "", false, adobe},
                 {0xFFFF, "R98", false, decoded.rgb},
                 {2, "R98", false, decoded.rgb},
                 {0xFFFF, "R03", true, p3}, // the embedded profile wins
             };
             for (const Mark& m : marks) {
                 SCOPED_TRACE(std::to_string(m.space) + " " + m.index);
                 Bytes jpeg = WithSegmentAfterSoi(plain, ExifColourSegment(m.space, m.index));
                 // WithProfile inserts its APP2 segments right after SOI, so they come before the
                 // EXIF segment.
                 if (m.embedP3) jpeg = WithProfile(jpeg, DisplayP3());
                 testsupport::WriteFileBytes(dir.File("exif.jpg"), jpeg);
                 EXPECT_LE(MaxDifference(RgbOf(*convert::LoadJpgPicture(dir.File("exif.jpg"))),
                                         m.expected),
                           2);
             }
         }},
        {"grey ramp under a linear grey profile",
         [&] {
             // 16 x 16 flat blocks of 8 x 8 pixels, one for each level.
             Bytes ramp;
             // For example, pixel (x 20, y 9) lies in block row 1 and column 2, level 1 * 16 + 2 =
             // 18.
             for (int y = 0; y < 128; ++y)
                 for (int x = 0; x < 128; ++x)
                     ramp.push_back(static_cast<std::uint8_t>((y / 8) * 16 + x / 8));
             const Bytes plain = testsupport::CompressJpeg(128, 128, 1, JCS_GRAYSCALE, ramp, Fine);
             const auto decoded = testsupport::DecodeJpegAsProgram(plain);
             // The first channel of each decoded pixel is its grey level, as the reference expects
             // one value per pixel.
             Bytes levels(decoded.rgb.size() / 3);
             for (std::size_t i = 0; i < levels.size(); ++i)
                 levels[i] = decoded.rgb[3 * i];
             const Bytes icc = LinearGrey();
             testsupport::WriteFileBytes(dir.File("ramp.jpg"), WithProfile(plain, icc));
             // A linear profile darkens the ramp's middle tones strongly, and the reading must
             // stay within one level of lcms's floating-point result everywhere.
             EXPECT_LE(MaxDifference(RgbOf(*convert::LoadJpgPicture(dir.File("ramp.jpg"))),
                                     GreyReference(icc, levels)),
                       1);
         }},
        {"16-bit BMP with a profile",
         [&] {
             std::vector<std::uint16_t> px;
             // 64 values i * 1021 for an 8 by 8 picture. The largest, 63 * 1021 = 64323, still
             // fits in 16 bits.
             for (int i = 0; i < 64; ++i)
                 px.push_back(static_cast<std::uint16_t>(i * 1021));
             testsupport::WriteFileBytes(dir.File("565.bmp"), V5Bmp565(px, 8, 8, Romm()));
             testsupport::WriteFileBytes(dir.File("565-untagged.bmp"), V5Bmp565(px, 8, 8, {}));
             platform::ReadNotes notes;
             convert::ConvertPictureNoting(dir.File("565.bmp"), dir.File("565.png"),
                                           convert::pkPng, notes);
             // The profile must be reported as not applied, with that wording in the note. The PNG
             // must equal the untagged BMP's, so the pixels are read plainly.
             EXPECT_TRUE(notes.profileNotApplied);
             EXPECT_NE(platform::NoteLines("565.bmp", notes).find("nicht angewendet"),
                       std::string::npos);
             convert::ConvertPicture(dir.File("565-untagged.bmp"), dir.File("565-untagged.png"),
                                     convert::pkPng);
             EXPECT_EQ(RgbOf(*convert::LoadPngPicture(dir.File("565.png"))),
                       RgbOf(*convert::LoadPngPicture(dir.File("565-untagged.png"))));
         }},
        {"CMYK with an unusable profile: the note says how it is read",
         [&] {
             // An RGB profile on a CMYK picture. The note's exact text, in German as the program
             // writes it, is checked.
             testsupport::WriteFileBytes(dir.File("cmyk.jpg"), WithProfile(PatchJpeg(4), Romm()));
             platform::ReadNotes notes;
             convert::LoadJpgPicture(dir.File("cmyk.jpg"), &notes);
             EXPECT_EQ(platform::NoteLines("cmyk.jpg", notes),
                       "Hinweis: \"cmyk.jpg\": Farbprofil unbrauchbar, als CMYK ohne Farbprofil "
                       "gelesen.\n");
         }},
    };
    // Each case runs under its own name, so that a failure says which case it came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}
