/*
 * Tests for resize::ResizeJpegFile and its helpers. They cover how the target size is read from
 * the controls, how the output size follows the picture's orientation as seen, what the written
 * JPEG contains, and that a failure leaves the destination as it was. Each test writes source
 * JPEGs into a TempDir with EncodeJpeg, or takes the sample photos under exif-orientation after
 * REQUIRE_TESTDATA. It then runs the resize and checks the result through DecodeJpeg: its size,
 * quantisation tables, markers and pixels.
 */
#include "JpegTestUtil.h"
#include "TestData.h"

#include "platform/Errors.h"
#include "resize/uFunctions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Implements SizeControls from plain fields so that a test can set which preset is checked and
// what the two edit fields hold. Any negative preset makes ManualChecked true and no PresetChecked
// index match.
class Controls : public resize::SizeControls {
public:
    int preset = -1; // -1: "Manuelle Eingabe"
    std::string width, height;
    bool PresetChecked(int index) const override { return index == preset; }
    bool ManualChecked() const override { return preset < 0; }
    std::string WidthText() const override { return width; }
    std::string HeightText() const override { return height; }
};

// With the option off the position is ignored and the file is written at quality 90, as the first
// case of WritesPlainJfifWithTheQualityTables shows; 20 here has no effect.
const resize::FixedQuality kQualityOff(false, 20);

// Writes a quality-90 TestPattern JPEG under the given name and returns its path; reusing a name
// overwrites the earlier file, which the loops below rely on.
std::string MakeJpeg(const TempDir& dir, const std::string& name, int w, int h,
                     bool progressive = false) {
    std::string path = dir.File(name);
    WriteFileBytes(path, EncodeJpeg(w, h, TestPattern(w, h), 90, progressive));
    return path;
}

} // namespace

// The edit fields hold text that is no number ("abc") or is empty, so the preset sizes can only
// come from the preset index.
TEST(TargetSize, PresetsIgnoreTheEditFieldsAndManualReadsThem) {
    Controls c;
    c.width = "abc";
    c.height = "";
    const std::pair<int, int> presets[] = {
        {640, 480}, {1152, 864}, {1600, 1200}, {2048, 1536}, {2304, 1728}};
    for (int i = 0; i < 5; ++i) {
        c.preset = i;
        EXPECT_EQ(resize::GetTargetWidth(c), presets[i].first) << i;
        EXPECT_EQ(resize::GetTargetHeight(c), presets[i].second) << i;
    }
    c.preset = -1;
    // Manual input is parsed as written: leading spaces are allowed, and neither 70000 nor -1 is
    // range-checked here.
    c.width = "  70000";
    c.height = "-1";
    EXPECT_EQ(resize::GetTargetWidth(c), 70000);
    EXPECT_EQ(resize::GetTargetHeight(c), -1);
    c.width = "abc";
    try {
        resize::GetTargetWidth(c);
        FAIL() << "no conversion error";
    } catch (const platform::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' ist kein gültiger Integerwert");
    }
}

// With the default Stretch, the target is swapped when the source is taller than wide, and a
// square source counts as landscape. For example, 200 x 200 into 160 x 120 gives 160 x 120,
// squeezed.
TEST(ResizeJpegFile, SizeAndOrientationTable) {
    struct Case {
        int srcW, srcH, w, h, outW, outH;
    };
    // Scaled-down versions of the photo sizes: the rule is the same.
    const Case cases[] = {
        {400, 300, 160, 120, 160, 120}, // landscape
        {300, 400, 160, 120, 120, 160}, // portrait turns the target
        {200, 200, 160, 120, 160, 120}, // square counts as landscape, squeezed
        {300, 200, 64, 48, 64, 48},     // proportions not kept
        {400, 300, 60, 80, 60, 80},     // a typed size keeps its order on landscape
        {300, 400, 60, 80, 80, 60},     // and is turned on portrait
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.w << "x" << c.h);
        std::string src = MakeJpeg(dir, "in.jpg", c.srcW, c.srcH);
        std::string dst = dir.File("out.jpg");
        // ResizeJpegFile reports success with true.
        EXPECT_TRUE(resize::ResizeJpegFile(src, dst, c.w, c.h, kQualityOff));
        DecodedJpeg out = DecodeJpeg(ReadFileBytes(dst));
        EXPECT_EQ(out.width, c.outW);
        EXPECT_EQ(out.height, c.outH);
    }
}

// A switched-off option writes quality 90 whatever the position, and a switched-on option uses the
// position itself. Position 0 comes out as quality 1, so the quality never drops below 1.
TEST(ResizeJpegFile, WritesPlainJfifWithTheQualityTables) {
    struct Case {
        bool optionOn;
        int position;
        int expectedQuality;
    };
    const Case cases[] = {{false, 20, 90}, {true, 75, 75}, {true, 0, 1}, {true, 100, 100}};
    TempDir dir;
    std::string src = MakeJpeg(dir, "in.jpg", 64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedQuality);
        std::string dst = dir.File("out.jpg");
        resize::ResizeJpegFile(src, dst, 32, 24, resize::FixedQuality(c.optionOn, c.position));
        DecodedJpeg out = DecodeJpeg(ReadFileBytes(dst));
        EXPECT_TRUE(out.jfif);
        EXPECT_EQ(out.jfifMajor, 1);
        EXPECT_EQ(out.jfifMinor, 1);
        EXPECT_EQ(out.densityUnit, 0);
        EXPECT_EQ(out.xDensity, 1);
        EXPECT_EQ(out.yDensity, 1);
        EXPECT_FALSE(out.hasApp1);
        EXPECT_FALSE(out.hasCom);
        // The output is baseline here because the source is baseline; see the next test.
        EXPECT_FALSE(out.progressive);
        EXPECT_EQ(out.components, 3);
        EXPECT_EQ(out.componentIds, (std::vector<int>{1, 2, 3}));
        // Sampling factors 2,1,1 in both directions: luma at full resolution, both chroma
        // components halved each way.
        EXPECT_EQ(out.hSamp, (std::vector<int>{2, 1, 1}));
        EXPECT_EQ(out.vSamp, (std::vector<int>{2, 1, 1}));
        EXPECT_EQ(out.quantTables, ExpectedQuantTables(c.expectedQuality));
    }
}

// The progressive flag of the output follows the source for both quality settings, not the quality
// option.
TEST(ResizeJpegFile, ProgressiveSourceGivesProgressiveResult) {
    TempDir dir;
    for (bool progressive : {false, true})
        for (bool qualityOn : {false, true}) {
            std::string src = MakeJpeg(dir, "in.jpg", 80, 60, progressive);
            std::string dst = dir.File("out.jpg");
            resize::ResizeJpegFile(src, dst, 40, 30, resize::FixedQuality(qualityOn, 50));
            EXPECT_EQ(DecodeJpeg(ReadFileBytes(dst)).progressive, progressive);
        }
}

// The last EncodeJpeg flag makes a grey source. The output still has three components, and every
// pixel's channels must agree within 1, so no colour cast appears.
TEST(ResizeJpegFile, GreySourceGivesThreeComponentGreyResult) {
    TempDir dir;
    std::string src = dir.File("grey.jpg");
    WriteFileBytes(src, EncodeJpeg(120, 90, TestPattern(120, 90), 90, false, true));
    std::string dst = dir.File("out.jpg");
    resize::ResizeJpegFile(src, dst, 64, 48, kQualityOff);
    DecodedJpeg out = DecodeJpeg(ReadFileBytes(dst));
    EXPECT_EQ(out.components, 3);
    int worst = 0;
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) {
        worst = std::max({worst, std::abs(out.rgb[i] - out.rgb[i + 1]),
                          std::abs(out.rgb[i + 1] - out.rgb[i + 2])});
    }
    EXPECT_LE(worst, 1) << "pixels are not grey";
}

TEST(ResizeJpegFile, ExifOrientationSamplesComeOutAsSeen) {
    REQUIRE_TESTDATA("exif-orientation");
    TempDir dir;
    const fs::path samples = TestDataDir() / "exif-orientation";
    std::vector<std::uint8_t> reference;
    // Tag 0 is the first sample and gives the reference; each later tag is compared with it by
    // mean absolute difference per channel byte.
    for (int tag = 0; tag <= 8; ++tag) {
        SCOPED_TRACE(tag);
        std::string src = (samples / ("Landscape_" + std::to_string(tag) + ".jpg")).string();
        std::string dst = dir.File("out" + std::to_string(tag) + ".jpg");
        // Stored portrait (tags 5 to 8) but seen landscape: the target is not turned.
        resize::ResizeJpegFile(src, dst, 120, 80, kQualityOff);
        DecodedJpeg out = DecodeJpeg(ReadFileBytes(dst));
        ASSERT_EQ(out.width, 120);
        ASSERT_EQ(out.height, 80);
        EXPECT_FALSE(out.hasApp1);
        if (reference.empty()) {
            reference = out.rgb;
            continue;
        }
        // The samples are separate encodings of one photo: the same picture,
        // not the same bytes. A wrong turn or mirror differs by far more.
        double diff = 0;
        for (std::size_t i = 0; i < out.rgb.size(); ++i)
            diff += std::abs(out.rgb[i] - reference[i]);
        EXPECT_LT(diff / out.rgb.size(), 6.0);
    }
}

// One scale factor, the smaller of the box's width and height ratios, is applied to both sides and
// each side is rounded to nearest. For 6000 x 4000 into 1600 x 1200 the factors are 0.267 and 0.3,
// so the height becomes 4000 x 0.267 = 1066.67, rounded to 1067. A square keeps the landscape box:
// 2000 x 2000 gets 0.8 and 0.6, hence 1200 x 1200.
TEST(FittedSize, OneFactorRoundedIntoTheBoxTurnedForPortrait) {
    struct Case {
        int seenW, seenH, boxW, boxH;
        resize::PictureSize expected;
    };
    const Case cases[] = {
        {6000, 4000, 1600, 1200, {1600, 1067}}, // width limits; 1066.67 rounds up
        {4000, 6000, 1600, 1200, {1067, 1600}}, // portrait: the box is turned
        {4000, 3000, 1600, 1200, {1600, 1200}}, // same proportions: the box exactly
        {2000, 2000, 1600, 1200, {1200, 1200}}, // square: landscape box, height limits
        {1000, 200, 640, 480, {640, 128}},
        {320, 240, 1600, 1200, {1600, 1200}}, // enlarged to the largest fitting size
        {9000, 10, 640, 480, {640, 1}},       // 0.71 rounds to 1
        {65535, 1, 1, 1, {1, 1}},             // never below 1 x 1
        {5, 3, 65535, 65535, {65535, 39321}}, // large products stay exact
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.seenW << "x" << c.seenH << " into " << c.boxW << "x" << c.boxH);
        EXPECT_EQ(resize::FittedSize(c.seenW, c.seenH, c.boxW, c.boxH), c.expected);
    }
}

// Keep fits the seen size into the box, which is swapped for portrait. Landscape_0 with a typed
// 120 x 160 keeps that order because the photo is landscape, so 1800 x 1200 gets factors 0.067 and
// 0.133, giving 120 x 80.
TEST(ResizeJpegFile, KeepingProportionsFitsThePictureAsSeen) {
    REQUIRE_TESTDATA("exif-orientation");
    TempDir dir;
    const fs::path samples = TestDataDir() / "exif-orientation";
    struct Case {
        std::string source;
        int w, h, outW, outH;
    };
    const Case cases[] = {
        {MakeJpeg(dir, "wide.jpg", 600, 400), 160, 120, 160, 107},
        {MakeJpeg(dir, "tall.jpg", 400, 600), 160, 120, 107, 160},
        {MakeJpeg(dir, "square.jpg", 300, 300), 160, 120, 120, 120},
        // Stored 1200 x 1800, seen 1800 x 1200 by its orientation tag.
        {(samples / "Landscape_6.jpg").string(), 160, 120, 160, 107},
        {(samples / "Landscape_0.jpg").string(), 120, 160, 120, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::string dst = dir.File("out.jpg");
        resize::ResizeJpegFile(c.source, dst, c.w, c.h, kQualityOff, resize::Proportions::Keep);
        DecodedJpeg out = DecodeJpeg(ReadFileBytes(dst));
        EXPECT_EQ(out.width, c.outW);
        EXPECT_EQ(out.height, c.outH);
        // Fitting changes only the size; the option is off, so the tables are still those of
        // quality 90.
        EXPECT_EQ(out.quantTables, ExpectedQuantTables(90));
    }
    // The turned sample comes out as the upright one does.
    resize::ResizeJpegFile((samples / "Landscape_0.jpg").string(), dir.File("a.jpg"), 160, 120,
                           kQualityOff, resize::Proportions::Keep);
    resize::ResizeJpegFile((samples / "Landscape_6.jpg").string(), dir.File("b.jpg"), 160, 120,
                           kQualityOff, resize::Proportions::Keep);
    const auto a = DecodeJpeg(ReadFileBytes(dir.File("a.jpg"))).rgb;
    const auto b = DecodeJpeg(ReadFileBytes(dir.File("b.jpg"))).rgb;
    ASSERT_EQ(a.size(), b.size());
    double diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff += std::abs(a[i] - b[i]);
    EXPECT_LT(diff / a.size(), 6.0);
}

// The source is progressive, so the comparison also covers progressive output in both modes.
TEST(ResizeJpegFile, KeepingProportionsUsesTheSameSampling) {
    // The fitted size of a picture of the box's own proportions is the box:
    // the two modes then give the same bytes.
    TempDir dir;
    std::string src = MakeJpeg(dir, "in.jpg", 400, 300, true);
    resize::ResizeJpegFile(src, dir.File("stretch.jpg"), 100, 75, kQualityOff);
    resize::ResizeJpegFile(src, dir.File("keep.jpg"), 100, 75, kQualityOff,
                           resize::Proportions::Keep);
    EXPECT_EQ(ReadFileBytes(dir.File("keep.jpg")), ReadFileBytes(dir.File("stretch.jpg")));
}

// Every case first refills the destination with three known bytes, then checks that they survive
// and that no extra file appears in the folder.
TEST(ResizeJpegFile, FailuresLeaveTheDestinationUntouched) {
    TempDir dir;
    std::string good = MakeJpeg(dir, "good.jpg", 40, 30);
    std::string notJpeg = dir.File("text.jpg");
    WriteFileBytes(notJpeg, {'h', 'e', 'l', 'l', 'o'});
    std::string empty = dir.File("empty.jpg");
    WriteFileBytes(empty, {});
    const std::vector<std::uint8_t> before = {1, 2, 3};
    std::string dst = dir.File("dest.jpg");

    struct Case {
        std::string name, source;
        int w, h;
        // Cases with a number expect platform::EJPEG carrying that code; -1 cases expect some
        // other platform::Exception.
        int jpegCode; // -1: another error
    };
    const Case cases[] = {
        {"not a JPEG", notJpeg, 64, 48, 53},
        {"empty source", empty, 64, 48, 42},
        {"side above the library's limit", good, 65535, 600, 41},
        {"zero width", good, 0, 600, -1},
        {"zero height", good, 64, 0, -1},
        {"missing source", dir.File("missing.jpg"), 64, 48, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dst, before);
        try {
            resize::ResizeJpegFile(c.source, dst, c.w, c.h, kQualityOff);
            ADD_FAILURE() << "no error";
        } catch (const platform::EJPEG& e) {
            EXPECT_EQ(e.Code(), c.jpegCode);
            EXPECT_EQ(std::string(e.what()), "JPEG-Fehler #" + std::to_string(c.jpegCode));
        } catch (const platform::Exception& e) {
            EXPECT_EQ(c.jpegCode, -1) << e.what();
        }
        EXPECT_EQ(ReadFileBytes(dst), before);
        // Four entries: good.jpg, text.jpg, empty.jpg and dest.jpg; anything more is a file left
        // by the failed resize.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 4)
            << "a temporary file was left behind";
    }
}

// A zero side is refused with the size in the message. A missing source gives EFOpenError whose
// message starts with the path; only that prefix is compared.
TEST(ResizeJpegFile, ZeroSizeAndMissingFileMessages) {
    TempDir dir;
    std::string good = MakeJpeg(dir, "good.jpg", 40, 30);
    try {
        resize::ResizeJpegFile(good, dir.File("o.jpg"), 0, 600, kQualityOff);
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "Ungültige Zielgröße: 0 x 600");
    }
    std::string missing = dir.File("missing.jpg");
    try {
        resize::ResizeJpegFile(missing, dir.File("o.jpg"), 64, 48, kQualityOff);
        FAIL();
    } catch (const platform::EFOpenError& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("Datei " + missing + " kann nicht geöffnet werden. ", 0),
            0u)
            << e.what();
    }
    // Neither failure may create the destination file.
    EXPECT_FALSE(fs::exists(dir.File("o.jpg")));
}

TEST(ResizeJpegFile, DestinationRules) {
    TempDir dir;
    // Over the source itself.
    std::string src = MakeJpeg(dir, "Bild mit Ümlaut.jpg", 80, 60);
    // Writing over the source itself must work, and the file name has a space and a non-ASCII
    // letter.
    resize::ResizeJpegFile(src, src, 40, 30, kQualityOff);
    EXPECT_EQ(DecodeJpeg(ReadFileBytes(src)).width, 40);

    // A read-only destination is refused, also for root, and stays as it was.
    std::string other = MakeJpeg(dir, "other.jpg", 80, 60);
    const auto before = ReadFileBytes(other);
    ::chmod(other.c_str(), 0444);
    try {
        resize::ResizeJpegFile(src, other, 20, 15, kQualityOff);
        ADD_FAILURE() << "read-only destination written";
    } catch (const platform::EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + other + "\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(other), before);

    // An encoding failure is reported as such, also when the destination
    // could not be created: the bytes are complete before it is touched.
    for (bool qualityOption : {false, true}) {
        SCOPED_TRACE(qualityOption ? "quality option on" : "quality option off");
        try {
            // A 65535-wide target makes encoding fail for both quality settings. The destination
            // is still read-only, yet the encoding error is reported, so encoding must finish
            // before the destination is opened.
            resize::ResizeJpegFile(src, other, 65535, 600, resize::FixedQuality(qualityOption, 75));
            ADD_FAILURE() << "no error";
        } catch (const platform::Exception& e) {
            EXPECT_STREQ(e.what(), "JPEG-Fehler #41");
        }
        EXPECT_EQ(ReadFileBytes(other), before);
    }

    // A destination in a missing folder.
    EXPECT_THROW(resize::ResizeJpegFile(src, dir.File("nope/out.jpg"), 20, 15, kQualityOff),
                 platform::EFCreateError);
}
