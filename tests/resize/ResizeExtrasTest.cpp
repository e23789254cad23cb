// What varnelo-cli adds to the resize of one picture: never enlarging, a
// limit in bytes, and the date kept without anything else of the EXIF block.
#include "JpegTestUtil.h"
#include "TestData.h"

#include "resize/ByteLimit.h"
#include "resize/uFunctions.h"

#include <gtest/gtest.h>

#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const resize::FixedQuality kDefaultQuality(false, 0);

// --- a phone photo's EXIF block, made with libexif --------------------------

struct ExifFree {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifPtr = std::unique_ptr<ExifData, ExifFree>;

void Put(ExifData* d, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned long components,
         const void* value, unsigned size) {
    ExifEntry* e = exif_entry_new();
    e->data = static_cast<unsigned char*>(std::malloc(size));
    std::memcpy(e->data, value, size);
    e->tag = tag;
    e->format = format;
    e->components = components;
    e->size = size;
    exif_content_add_entry(d->ifd[ifd], e);
    exif_entry_unref(e);
}
void PutText(ExifData* d, ExifIfd ifd, ExifTag tag, const char* text) {
    Put(d, ifd, tag, EXIF_FORMAT_ASCII, std::strlen(text) + 1, text,
        static_cast<unsigned>(std::strlen(text) + 1));
}

// A JPEG of `w` x `h` stored pixels with a phone's EXIF block: orientation
// `orientation`, the dates, the place, serial numbers, a maker note and a
// thumbnail.
std::vector<std::uint8_t> PhonePhoto(int w, int h, int orientation) {
    ExifPtr d(exif_data_new());
    exif_data_unset_option(d.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(d.get(), EXIF_BYTE_ORDER_MOTOROLA);
    unsigned char shortValue[2];
    exif_set_short(shortValue, EXIF_BYTE_ORDER_MOTOROLA, static_cast<ExifShort>(orientation));
    Put(d.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 1, shortValue, 2);
    PutText(d.get(), EXIF_IFD_0, EXIF_TAG_MAKE, "Telefonbau");
    PutText(d.get(), EXIF_IFD_0, EXIF_TAG_DATE_TIME, "2024:07:14 18:03:22");
    PutText(d.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2024:07:14 18:03:21");
    PutText(d.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, "2024:07:14 18:03:21");
    PutText(d.get(), EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME_ORIGINAL, "042");
    PutText(d.get(), EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_ORIGINAL, "+02:00");
    PutText(d.get(), EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER, "SERIENNR-4711");
    PutText(d.get(), EXIF_IFD_EXIF, static_cast<ExifTag>(0xA435),
            "OBJEKTIV-0815"); // LensSerialNumber
    const char maker[] = "HERSTELLERDATEN";
    Put(d.get(), EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE, EXIF_FORMAT_UNDEFINED, sizeof maker, maker,
        sizeof maker);
    PutText(d.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF), "N");
    const unsigned char latitude[24] = {0, 0, 0, 52, 0, 0, 0, 1, 0, 0, 0, 31,
                                        0, 0, 0, 1,  0, 0, 0, 7, 0, 0, 0, 1};
    Put(d.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE), EXIF_FORMAT_RATIONAL, 3,
        latitude, sizeof latitude);
    PutText(d.get(), EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION, "KOMMENTAR-ZUHAUSE");
    // The thumbnail: a small JPEG of its own, behind IFD1.
    const auto thumb = EncodeJpeg(16, 12, TestPattern(16, 12), 80);
    d->data = static_cast<unsigned char*>(std::malloc(thumb.size()));
    std::memcpy(d->data, thumb.data(), thumb.size());
    d->size = static_cast<unsigned>(thumb.size());

    unsigned char* block = nullptr;
    unsigned size = 0;
    exif_data_save_data(d.get(), &block, &size);
    std::vector<std::uint8_t> jpeg = EncodeJpeg(w, h, TestPattern(w, h), 90);
    std::vector<std::uint8_t> app1{0xFF, 0xE1, std::uint8_t((size + 2) >> 8),
                                   std::uint8_t((size + 2) & 0xFF)};
    app1.insert(app1.end(), block, block + size);
    std::free(block);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end()); // right after SOI
    return jpeg;
}

std::string Text(ExifData* d, ExifIfd ifd, ExifTag tag) {
    ExifEntry* e = exif_content_get_entry(d->ifd[ifd], tag);
    if (!e || !e->data) return "(fehlt)";
    return std::string(reinterpret_cast<const char*>(e->data),
                       strnlen(reinterpret_cast<const char*>(e->data), e->size));
}

bool Contains(const std::vector<std::uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

} // namespace

TEST(KeepDate, OnlyTheDatesAndAnUprightOrientationArePassedOn) {
    TempDir dir;
    // Stored 60 x 40, turned by the tag: seen as 40 x 60.
    WriteFileBytes(dir.File("phone.jpg"), PhonePhoto(60, 40, 6));
    resize::ResizeJpegFile(dir.File("phone.jpg"), dir.File("dated.jpg"), 30, 20, kDefaultQuality,
                           resize::Proportions::Stretch, resize::Resampling::Nearest,
                           {.keepDate = true});
    resize::ResizeJpegFile(dir.File("phone.jpg"), dir.File("plain.jpg"), 30, 20, kDefaultQuality);

    const auto dated = ReadFileBytes(dir.File("dated.jpg"));
    const auto plain = DecodeJpeg(ReadFileBytes(dir.File("plain.jpg")));
    // The markers before the picture's tables: JFIF's APP0 right after SOI,
    // as readers that look only there need it, then the EXIF block.
    std::vector<int> markers;
    for (std::size_t at = 2; at + 4 <= dated.size() && dated[at] == 0xFF && dated[at + 1] >= 0xE0 &&
                             dated[at + 1] <= 0xEF;
         at += 2 + (std::size_t{dated[at + 2]} << 8 | dated[at + 3]))
        markers.push_back(dated[at + 1]);
    ASSERT_GE(dated.size(), 11u);
    EXPECT_EQ(dated[0], 0xFF);
    EXPECT_EQ(dated[1], 0xD8);
    EXPECT_EQ(markers, (std::vector<int>{0xE0, 0xE1}));
    EXPECT_EQ(std::string(dated.begin() + 6, dated.begin() + 11), std::string("JFIF\0", 5));
    EXPECT_FALSE(plain.hasApp1) << "no metadata without the option";
    const auto decoded = DecodeJpeg(dated);
    EXPECT_TRUE(decoded.hasApp1);
    // Upright as without the option: the same pixels, portrait.
    EXPECT_EQ(decoded.width, 20);
    EXPECT_EQ(decoded.height, 30);
    EXPECT_EQ(decoded.rgb, plain.rgb);

    ExifPtr d(exif_data_new_from_data(dated.data(), static_cast<unsigned>(dated.size())));
    ASSERT_TRUE(d);
    EXPECT_EQ(Text(d.get(), EXIF_IFD_0, EXIF_TAG_DATE_TIME), "2024:07:14 18:03:22");
    EXPECT_EQ(Text(d.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), "2024:07:14 18:03:21");
    EXPECT_EQ(Text(d.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED), "2024:07:14 18:03:21");
    EXPECT_EQ(Text(d.get(), EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME_ORIGINAL), "042");
    EXPECT_EQ(Text(d.get(), EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_ORIGINAL), "+02:00");
    ExifEntry* orientation = exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    ASSERT_TRUE(orientation);
    EXPECT_EQ(exif_get_short(orientation->data, exif_data_get_byte_order(d.get())), 1);
    EXPECT_EQ(d->ifd[EXIF_IFD_GPS]->count, 0u) << "the place";
    EXPECT_EQ(d->ifd[EXIF_IFD_1]->count, 0u);
    EXPECT_EQ(d->size, 0u) << "a thumbnail";
    EXPECT_FALSE(exif_content_get_entry(d->ifd[EXIF_IFD_EXIF], EXIF_TAG_MAKER_NOTE));
    EXPECT_FALSE(exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_MAKE));
    // Nothing of it anywhere in the file, however stored.
    for (const char* secret :
         {"SERIENNR-4711", "OBJEKTIV-0815", "HERSTELLERDATEN", "Telefonbau", "KOMMENTAR-ZUHAUSE"})
        EXPECT_FALSE(Contains(dated, secret)) << secret;
    int startOfImage = 0;
    for (std::size_t i = 0; i + 1 < dated.size(); ++i)
        startOfImage += dated[i] == 0xFF && dated[i + 1] == 0xD8;
    EXPECT_EQ(startOfImage, 1) << "a second JPEG (a thumbnail) inside";
}

// --- never enlarging ---------------------------------------------------------

TEST(ShrinkOnly, APictureWithinTheTargetKeepsItsSize) {
    struct Case {
        int storedW, storedH, orientation;
        resize::Proportions proportions;
        int expectedW, expectedH; // as seen
    };
    using P = resize::Proportions;
    // Target 80 x 60 (turned for portrait pictures).
    const Case cases[] = {
        {40, 30, 1, P::Stretch, 40, 30},  // smaller
        {80, 60, 1, P::Stretch, 80, 60},  // equal
        {100, 75, 1, P::Stretch, 80, 60}, // larger
        {90, 50, 1, P::Stretch, 80, 50},  // one side beyond: only it shrinks, no side grows
        {40, 100, 1, P::Stretch, 40, 80}, // the same for a portrait picture
        {80, 50, 1, P::Stretch, 80, 50},  // one side equal, the other smaller: no side grows
        {60, 80, 1, P::Stretch, 60, 80},  // the same, portrait against the turned target
        {70, 60, 1, P::Stretch, 70, 60},  // the other side equal
        {50, 70, 1, P::Stretch, 50, 70},  // portrait, within the turned target
        {70, 50, 6, P::Stretch, 50, 70},  // stored turned, seen as the one before
        {90, 50, 1, P::Keep, 80, 44},     // beyond the box: fitted into it
        {70, 30, 1, P::Keep, 70, 30},     // inside the box
        {30, 70, 1, P::Keep, 30, 70},     // portrait inside the turned box
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.storedW) + "x" + std::to_string(c.storedH) + " o" +
                     std::to_string(c.orientation) + (c.proportions == P::Keep ? " --fit" : ""));
        WriteFileBytes(dir.File("in.jpg"),
                       c.orientation == 1
                           ? EncodeJpeg(c.storedW, c.storedH, TestPattern(c.storedW, c.storedH))
                           : PhonePhoto(c.storedW, c.storedH, c.orientation));
        for (auto resampling : {resize::Resampling::Nearest, resize::Resampling::Smooth}) {
            resize::ResizeJpegFile(dir.File("in.jpg"), dir.File("out.jpg"), 80, 60, kDefaultQuality,
                                   c.proportions, resampling, {.shrinkOnly = true});
            const auto out = DecodeJpeg(ReadFileBytes(dir.File("out.jpg")));
            EXPECT_EQ(out.width, c.expectedW);
            EXPECT_EQ(out.height, c.expectedH);
            EXPECT_FALSE(out.hasApp1) << "written as always: no metadata";
        }
    }
    // Kept at its size, the turned photo's pixels are the upright ones, as
    // the resize to its own size without the option gives them.
    WriteFileBytes(dir.File("in.jpg"), PhonePhoto(70, 50, 6));
    resize::ResizeJpegFile(dir.File("in.jpg"), dir.File("kept.jpg"), 80, 60, kDefaultQuality,
                           resize::Proportions::Stretch, resize::Resampling::Nearest,
                           {.shrinkOnly = true});
    resize::ResizeJpegFile(dir.File("in.jpg"), dir.File("own.jpg"), 70, 50, kDefaultQuality);
    EXPECT_EQ(DecodeJpeg(ReadFileBytes(dir.File("kept.jpg"))).rgb,
              DecodeJpeg(ReadFileBytes(dir.File("own.jpg"))).rgb);
}

// --- the limit in bytes ------------------------------------------------------

// The quality search on the sizes of real photo encodes (each quality
// encoded once beforehand) and on size curves of other shapes: the answer
// is the highest quality within the limit (found by trying them all), its
// neighbour above has been tried, and few tries are needed.
TEST(ByteLimit, FindsTheHighestFittingQualityInFewTries) {
    REQUIRE_TESTDATA("exif-orientation");
    REQUIRE_TESTDATA("jpeg");
    struct Curve {
        std::string name;
        std::function<double(int)> size;
        bool photo;
    };
    std::vector<Curve> curves;
    // A photo at full size, reduced as a resize writes it, and a small one.
    TempDir dir;
    const fs::path landscape = TestDataDir() / "exif-orientation" / "Landscape_1.jpg";
    resize::ResizeJpegFile(landscape.string(), dir.File("reduced.jpg"), 800, 533,
                           resize::FixedQuality(true, 100), resize::Proportions::Stretch,
                           resize::Resampling::Smooth);
    for (const fs::path& photo : {landscape, fs::path(dir.File("reduced.jpg")),
                                  TestDataDir() / "jpeg" / "libjpeg-turbo" / "testorig.jpg"}) {
        const DecodedJpeg decoded = DecodeJpeg(ReadFileBytes(photo));
        auto sizes = std::make_shared<std::vector<double>>(101, 0.0);
        for (int q = resize::kLowestLimitQuality; q <= 100; ++q)
            (*sizes)[static_cast<std::size_t>(q)] =
                double(EncodeJpeg(decoded.width, decoded.height, decoded.rgb, q).size());
        curves.push_back({photo.filename().string() + " " + std::to_string(decoded.width) + "x" +
                              std::to_string(decoded.height),
                          [sizes](int q) { return (*sizes)[static_cast<std::size_t>(q)]; }, true});
    }
    curves.push_back({"linear", [](int q) { return 20000.0 + 9000.0 * q; }, false});
    curves.push_back({"stairs", [](int q) { return 100000.0 + 5000.0 * (q / 7); }, false});
    for (const Curve& curve : curves) {
        int searches = 0, encodings = 0, bisections = 0;
        // For a photo, limits from below its lowest quality's size to above
        // its highest's; the other shapes across their sizes as before.
        std::vector<std::uint64_t> limits;
        if (curve.photo) {
            for (double at = curve.size(resize::kLowestLimitQuality) * 0.8;
                 at < curve.size(100) * 1.2; at *= 1.07)
                limits.push_back(static_cast<std::uint64_t>(at));
        } else {
            for (std::uint64_t limit = 40000; limit < 1500000; limit = limit * 23 / 20)
                limits.push_back(limit);
        }
        for (int highest : {90, 75, 100}) {
            for (const std::uint64_t limit : limits) {
                SCOPED_TRACE(curve.name + " q<=" + std::to_string(highest) + " limit " +
                             std::to_string(limit));
                std::set<int> tried;
                auto sizeAt = [&](int q) {
                    tried.insert(q);
                    return static_cast<std::uint64_t>(curve.size(q));
                };
                const resize::QualitySearch found = resize::HighestQualityWithin(
                    sizeAt, limit, resize::kLowestLimitQuality, highest);
                std::optional<int> best;
                for (int q = resize::kLowestLimitQuality; q <= highest; ++q)
                    if (curve.size(q) <= double(limit)) best = q;
                ASSERT_EQ(found.quality, best);
                EXPECT_EQ(found.encodings, static_cast<int>(tried.size()));
                EXPECT_LE(found.encodings, 12);
                if (best && *best < highest) {
                    EXPECT_TRUE(tried.contains(*best + 1));
                }
                if (!best) {
                    EXPECT_EQ(found.lowestSize,
                              static_cast<std::uint64_t>(curve.size(resize::kLowestLimitQuality)));
                }
                ++searches;
                encodings += found.encodings;
                // The reference: plain bisection, the highest quality tried
                // first, then the lowest.
                int lo = resize::kLowestLimitQuality, hi = highest, steps = 1;
                if (curve.size(hi) > double(limit)) {
                    ++steps;
                    if (curve.size(lo) <= double(limit))
                        while (hi - lo > 1) {
                            const int mid = (lo + hi) / 2;
                            ++steps;
                            (curve.size(mid) <= double(limit) ? lo : hi) = mid;
                        }
                }
                bisections += steps;
            }
        }
        const double mean = double(encodings) / searches, bisection = double(bisections) / searches;
        std::cout << curve.name << ": " << mean << " encodings a search, bisection " << bisection
                  << "\n";
        // On photos fewer tries than bisection needs; other shapes may
        // cost a little more.
        if (curve.photo) {
            EXPECT_LT(mean, bisection) << curve.name;
        } else {
            EXPECT_LE(mean, 4.0) << curve.name;
        }
    }
}

// The file written is within the limit, one quality step more would not be,
// and it never goes above the quality asked for.
TEST(ByteLimit, TheFileIsWithinTheLimitAtTheHighestQualityThatFits) {
    TempDir dir;
    WriteFileBytes(dir.File("in.jpg"), EncodeJpeg(640, 480, TestPattern(640, 480), 95));
    resize::ResizeJpegFile(dir.File("in.jpg"), dir.File("full.jpg"), 400, 300, kDefaultQuality);
    const auto full = fs::file_size(dir.File("full.jpg")); // at quality 90

    for (bool keepDate : {false, true}) {
        for (const std::uint64_t limit : {full, full - 1, full * 2 / 3, full / 3}) {
            SCOPED_TRACE(std::to_string(limit) + (keepDate ? " with the date" : ""));
            resize::ResizeOutcome outcome;
            resize::ResizeJpegFile(dir.File("in.jpg"), dir.File("out.jpg"), 400, 300,
                                   kDefaultQuality, resize::Proportions::Stretch,
                                   resize::Resampling::Nearest,
                                   {.maxBytes = limit, .keepDate = keepDate}, &outcome);
            EXPECT_LE(fs::file_size(dir.File("out.jpg")), limit);
            EXPECT_LE(outcome.quality, 90);
            EXPECT_GE(outcome.quality, resize::kLowestLimitQuality);
            EXPECT_EQ(DecodeJpeg(ReadFileBytes(dir.File("out.jpg"))).quantTables[0],
                      ExpectedQuantTables(outcome.quality)[0]);
            if (!keepDate && limit == full) {
                EXPECT_EQ(outcome.quality, 90);
            }
            if (outcome.quality < 90) {
                resize::ResizeJpegFile(dir.File("in.jpg"), dir.File("above.jpg"), 400, 300,
                                       resize::FixedQuality(true, outcome.quality + 1),
                                       resize::Proportions::Stretch, resize::Resampling::Nearest,
                                       {.keepDate = keepDate});
                EXPECT_GT(fs::file_size(dir.File("above.jpg")), limit);
            }
        }
    }
    // Never above --quality, even with room to spare.
    resize::ResizeOutcome outcome;
    resize::ResizeJpegFile(dir.File("in.jpg"), dir.File("out.jpg"), 400, 300,
                           resize::FixedQuality(true, 60), resize::Proportions::Stretch,
                           resize::Resampling::Nearest, {.maxBytes = full * 10}, &outcome);
    EXPECT_EQ(outcome.quality, 60);
    EXPECT_EQ(outcome.encodings, 1);
}

TEST(ByteLimit, APictureThatCannotFitIsRefusedAndNothingIsWritten) {
    TempDir dir;
    WriteFileBytes(dir.File("in.jpg"), EncodeJpeg(320, 240, TestPattern(320, 240), 95));
    WriteFileBytes(dir.File("old.jpg"), {1, 2, 3});
    try {
        resize::ResizeJpegFile(dir.File("in.jpg"), dir.File("old.jpg"), 320, 240, kDefaultQuality,
                               resize::Proportions::Stretch, resize::Resampling::Nearest,
                               {.maxBytes = 1000});
        FAIL() << "no error";
    } catch (const std::exception& e) {
        // The size reached at the lowest quality, and the limit.
        resize::ResizeJpegFile(dir.File("in.jpg"), dir.File("q20.jpg"), 320, 240,
                               resize::FixedQuality(true, 20));
        const std::string reached = std::to_string(fs::file_size(dir.File("q20.jpg")));
        EXPECT_EQ(std::string(e.what()), "Auch mit Qualität 20 wird das Bild " + reached +
                                             " Bytes groß, mehr als die erlaubten 1000 Bytes; "
                                             "es wurde nicht geschrieben");
    }
    EXPECT_EQ(ReadFileBytes(dir.File("old.jpg")), (std::vector<std::uint8_t>{1, 2, 3}));
}
