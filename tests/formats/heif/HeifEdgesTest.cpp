// HEIF files whose boxes lie about their pictures: refused from the boxes,
// before anything is decoded, while every real file still reads.
#include "HeifProperties.h"
#include "TestData.h"

#include "formats/heif/HeifBoxes.h"
#include "formats/heif/HeifImage.h"
#include "picture/Bitmap.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace testsupport;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string Heic(const std::string& name) {
    return (TestDataDir() / "heic" / name).string();
}

// The message LoadFromBytes refuses `file` with; empty when it loads.
std::string Refusal(Bytes file) {
    platform::THeifImage heif;
    try {
        heif.LoadFromBytes(std::move(file));
    } catch (const platform::EInvalidGraphic& e) {
        return e.Message();
    }
    return {};
}

// The `ispe` boxes of a file, where their sizes start.
std::vector<std::size_t> IspeSizes(const Bytes& file) {
    static const Bytes kTag = {'i', 's', 'p', 'e'};
    std::vector<std::size_t> at;
    for (auto it = file.begin();
         (it = std::search(it, file.end(), kTag.begin(), kTag.end())) != file.end(); ++it)
        at.push_back(static_cast<std::size_t>(it - file.begin()) + 8);
    return at;
}

void Put32(Bytes& file, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A 256 x 192 picture heif-enc makes with `args` (HEVC, or AV1 with -A).
Bytes Encoded(const TempDir& dir, const std::string& args) {
    const std::string png = dir.File("in.png"), heif = dir.File("out.heif");
    const std::string cmd = "convert -size 256x192 gradient:red-blue PNG24:'" + png +
                            "' && heif-enc " + args + " '" + png + "' -o '" + heif +
                            "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return ReadFileBytes(heif);
}

// A decoded picture, blue, green, red, top row first.
struct Picture {
    int width = 0, height = 0;
    Bytes bgr;
    const std::uint8_t* At(int x, int y) const {
        return &bgr[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    }
    bool operator==(const Picture&) const = default;
};

Picture Decoded(Bytes file) {
    platform::THeifImage heif;
    heif.LoadFromBytes(std::move(file));
    platform::TBitmap bmp;
    heif.AssignTo(bmp);
    Picture p{bmp.Width(), bmp.Height(), {}};
    EXPECT_EQ(p.width, heif.Width());
    EXPECT_EQ(p.height, heif.Height());
    for (int y = 0; y < p.height; ++y)
        p.bgr.insert(p.bgr.end(), bmp.ScanLine(y), bmp.ScanLine(y) + 3 * p.width);
    return p;
}

// The picture made of `from` pixel by pixel: shown (x, y) is from's `at(x, y)`.
template <class At>
Picture Made(const Picture& from, int width, int height, At at) {
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto [sx, sy] = at(x, y);
            const std::uint8_t* px = from.At(sx, sy);
            p.bgr.insert(p.bgr.end(), px, px + 3);
        }
    return p;
}

// A quarter turn anticlockwise: the top right corner comes to the top left.
Picture Turned(const Picture& p, int quarters = 1) {
    Picture out = p;
    for (int q = 0; q < quarters; ++q) {
        const Picture from = out;
        out = Made(from, from.height, from.width,
                   [&](int x, int y) { return std::pair{from.width - 1 - y, x}; });
    }
    return out;
}

Picture Mirrored(const Picture& p, int axis) {
    return Made(p, p.width, p.height, [&](int x, int y) {
        return axis == 0 ? std::pair{x, p.height - 1 - y} : std::pair{p.width - 1 - x, y};
    });
}

Picture Cut(const Picture& p, int left, int top, int width, int height) {
    return Made(p, width, height, [&](int x, int y) { return std::pair{left + x, top + y}; });
}

} // namespace

// Every real file, the odd sizes coded with a conformance window among them,
// agrees with its coded pictures and reads as before.
TEST(HeifEdges, RealFilesAgreeWithTheirCodedPictures) {
    REQUIRE_TESTDATA("heic");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(TestDataDir() / "heic")) {
        SCOPED_TRACE(entry.path().string());
        const Bytes file = ReadFileBytes(entry.path());
        EXPECT_EQ(platform::HeifLayoutProblem(file.data(), file.size()), std::nullopt);
        platform::THeifImage heif;
        heif.LoadFromBytes(file);
        platform::TBitmap bmp;
        heif.AssignTo(bmp);
        EXPECT_EQ(bmp.Width(), heif.Width());
        ++files;
    }
    EXPECT_GE(files, 13);
}

// A coded picture larger or smaller than its `ispe` says is refused when
// loaded, naming both sizes: HEVC from its sequence parameter set, AV1 from
// its sequence header. The message names an AVIF file as one.
TEST(HeifEdges, CodedSizeThatDiffersFromTheHeaderIsRefusedBeforeDecoding) {
    REQUIRE_TESTDATA("heic");
    REQUIRE_TOOL("heif-enc", "libheif-examples");
    REQUIRE_TOOL("convert", "imagemagick");
    TempDir dir;
    for (const auto& [args, kind] : {std::pair{"-q 50", "HEIF"}, {"-A -q 50", "AVIF"}}) {
        SCOPED_TRACE(args);
        const Bytes file = Encoded(dir, args);
        ASSERT_EQ(IspeSizes(file).size(), 1u);
        EXPECT_EQ(Refusal(file), "");
        for (const auto& [w, h] : {std::pair{64u, 48u}, {256u, 191u}, {16384u, 16384u}}) {
            Bytes lying = file;
            Put32(lying, IspeSizes(file)[0], w);
            Put32(lying, IspeSizes(file)[0] + 4, h);
            EXPECT_EQ(Refusal(lying),
                      std::string(kind) +
                          "-Datei kann nicht gelesen werden: die Bilddaten sind 256 x 192 "
                      "Bildpunkte groß, die Datei gibt aber " +
                          std::to_string(w) + " x " + std::to_string(h) +
                          " an; sie ist beschädigt oder manipuliert");
        }
    }
}

// The phone's grid photo (8 x 6 tiles of 512 x 512 for 4032 x 3024), its
// tiles' size or its grid changed: refused with the cause, never laid
// over each other.
TEST(HeifEdges, GridWhoseTilesDoNotFitIsRefused) {
    REQUIRE_TESTDATA("heic");
    const Bytes pug = ReadFileBytes(Heic("pug.heic"));
    // The grid's description in its idat box: version, flags, rows - 1,
    // columns - 1, width and height of 16 bits.
    const Bytes grid = {'i', 'd', 'a', 't', 0, 0, 5, 7, 0x0f, 0xc0, 0x0b, 0xd0};
    const auto at = std::search(pug.begin(), pug.end(), grid.begin(), grid.end());
    ASSERT_NE(at, pug.end());
    const std::size_t g = static_cast<std::size_t>(at - pug.begin()) + 4;
    struct Case {
        const char* what;
        std::size_t offset;
        Bytes bytes;
        const char* cause;
    } cases[] = {
        {"wider than the tiles cover", g + 4, {0x12, 0xc0}, "passen nicht zum Bild von 4800 x 3024"},
        {"a column wholly outside", g + 4, {0x0d, 0xac}, "passen nicht zum Bild von 3500 x 3024"},
        {"a row wholly outside", g + 6, {0x0a, 0x00}, "passen nicht zum Bild von 4032 x 2560"},
        {"fewer tiles than named", g + 2, {6, 7}, "nennt 56 Kacheln, die Datei enthält 48"},
        {"the tiles claim 256 x 256", IspeSizes(pug)[0], {0, 0, 1, 0, 0, 0, 1, 0},
         "512 x 512 Bildpunkte groß, die Datei gibt aber 256 x 256 an"},
        // libheif would build it at 4032 x 3024 against a budget of 64 x 48.
        {"the grid claims 64 x 48", IspeSizes(pug)[1], {0, 0, 0, 64, 0, 0, 0, 48},
         "4032 x 3024 Bildpunkte groß, die Datei gibt aber 64 x 48 an"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = pug;
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<long>(c.offset));
        const std::string message = Refusal(file);
        EXPECT_EQ(message.rfind("HEIF-Datei kann nicht gelesen werden: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    }
}

// Pictures cut (clap), turned (irot) and mirrored (imir) by their container
// are shown as the properties say, one after the other in the order the
// item lists them (not the order they are stored in): 8 and 10 bits and a
// one-tile grid of an odd width; libheif 1.15 refuses to mirror any of them
// itself. With alpha: mirrored where only the colour picture says so
// (libheif keeps alpha of the same shape); refused with a cause where its
// alpha picture carries the properties too, which libheif 1.15 applies to
// that alone.
TEST(HeifEdges, CutTurnedAndMirroredPicturesFollowTheirPropertiesInOrder) {
    REQUIRE_TESTDATA("heic");
    using namespace heiftest;
    struct Case {
        const char* what;
        std::vector<Bytes> boxes;
        std::vector<int> order;
        std::function<Picture(const Picture&)> expected;
        bool mirrors = false;
    };
    const std::vector<Case> cases = {
        {"left and right exchanged", {Imir(1)}, {0}, [](auto& p) { return Mirrored(p, 1); }, true},
        {"top and bottom exchanged", {Imir(0)}, {0}, [](auto& p) { return Mirrored(p, 0); }, true},
        {"a quarter turn", {Irot(1)}, {0}, [](auto& p) { return Turned(p); }},
        {"three quarters", {Irot(3)}, {0}, [](auto& p) { return Turned(p, 3); }},
        {"turned, then mirrored", {Irot(1), Imir(1)}, {0, 1},
         [](auto& p) { return Mirrored(Turned(p), 1); }, true},
        {"mirrored first, as listed, though stored second", {Irot(1), Imir(1)}, {1, 0},
         [](auto& p) { return Turned(Mirrored(p, 1)); }, true},
        // 29 x 100: its centre moved 2 left and 5 down.
        {"cut, then turned", {Clap(21, 60, -2, 5), Irot(1)}, {0, 1},
         [](auto& p) { return Turned(Cut(p, 2, 25, 21, 60)); }},
        // The turned 100 x 29 cut; the offsets in halves.
        {"turned, then cut", {Irot(1), Clap(60, 21, -20, 2, 2)}, {0, 1},
         [](auto& p) { return Cut(Turned(p), 10, 5, 60, 21); }},
        // From 10 + (29 - 19) / 2 = 15 to 34, cut at 29.
        {"cut beyond the right edge keeps what is inside", {Clap(19, 100, 10, 0)}, {0},
         [](auto& p) { return Cut(p, 15, 0, 14, 100); }},
    };
    for (const char* name : {"RGB_8__29x100.heif", "RGB_10__29x100.heif", "RGBA_8__29x100.heif"}) {
        SCOPED_TRACE(name);
        const bool alpha = std::string(name).find("RGBA") == 0;
        const Bytes file = ReadFileBytes(Heic(name));
        const Picture stored = Decoded(file);
        ASSERT_EQ(stored.width, 29);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const Picture expected = c.expected(stored);
            EXPECT_NE(expected, stored);
            if (!alpha) {
                EXPECT_TRUE(Decoded(WithProperties(file, c.boxes, c.order)) == expected);
                continue;
            }
            EXPECT_EQ(Refusal(WithProperties(file, c.boxes, c.order)),
                      "HEIF-Datei kann nicht gelesen werden: gedrehte, gespiegelte oder "
                      "zugeschnittene Bilder mit Transparenz werden nicht unterstützt");
            if (c.mirrors && c.boxes.size() == 1) {
                EXPECT_TRUE(Decoded(WithProperties(file, c.boxes, c.order, false)) == expected);
            }
        }
    }
    // The two orders of one turn and one mirror are different pictures.
    const Picture p = Decoded(ReadFileBytes(Heic("RGB_8__29x100.heif")));
    EXPECT_NE(Mirrored(Turned(p), 1), Turned(Mirrored(p, 1)));
}

TEST(HeifEdges, AvifPictureIsMirroredAndCutByItsContainer) {
    REQUIRE_TOOL("heif-enc", "libheif-examples");
    REQUIRE_TOOL("convert", "imagemagick");
    TempDir dir;
    const std::string png = dir.File("rose.png"), avif = dir.File("rose.avif");
    const std::string cmd = "convert rose: PNG24:'" + png + "' && heif-enc -A -q 90 '" + png +
                            "' -o '" + avif + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    using namespace heiftest;
    const Bytes file = ReadFileBytes(avif);
    const Picture stored = Decoded(file);
    ASSERT_EQ(stored.width, 70);
    ASSERT_EQ(stored.height, 46);
    EXPECT_TRUE(Decoded(WithProperties(file, {Clap(40, 30, -5, 3), Imir(0), Irot(2)}, {0, 1, 2})) ==
                Turned(Mirrored(Cut(stored, 10, 11, 40, 30), 0), 2));
}

// The grid photo stored lying on its side (irot 3): turned by this program
// as its property says, and mirrored after that when a property is added.
TEST(HeifEdges, GridPhotoIsTurnedAndMirroredWhole) {
    REQUIRE_TESTDATA("heic");
    using namespace heiftest;
    const Bytes arrow = ReadFileBytes(Heic("arrow.heic"));
    Bytes lying = arrow;
    const Bytes irot = {'i', 'r', 'o', 't', 3};
    const auto at = std::search(lying.begin(), lying.end(), irot.begin(), irot.end());
    ASSERT_NE(at, lying.end());
    at[4] = 0;
    const Picture stored = Decoded(lying);
    ASSERT_EQ(stored.width, 4032);
    const Picture upright = Turned(stored, 3);
    EXPECT_TRUE(Decoded(arrow) == upright);
    EXPECT_TRUE(Decoded(WithProperties(arrow, {Imir(1)}, {0})) == Mirrored(upright, 1));
}

// The memory estimate counts the picture as decoded, at its stored size:
// libheif's own crop and turn are ignored and applied here after decoding.
TEST(HeifEdges, DecodingEstimateCountsTheStoredPictureBeforeItsCleanAperture) {
    REQUIRE_TESTDATA("heic");
    using namespace heiftest;
    TempDir dir;
    const Bytes file = ReadFileBytes(Heic("RGB_8__29x100.heif"));
    const struct {
        std::vector<Bytes> boxes;
        int width, height; // as seen
    } cases[] = {
        {{Clap(10, 20, 0, 0)}, 10, 20},
        {{Clap(10, 20, 0, 0), Irot(1)}, 20, 10},
        {{Irot(3)}, 100, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<int> order(c.boxes.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        const std::string path = dir.File("cut.heif");
        WriteFileBytes(path, WithProperties(file, c.boxes, order));
        const auto header = platform::ReadHeifHeader(path);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
        platform::HeifHeader stored = *header;
        stored.width = 29;
        stored.height = 100;
        stored.storedWidth = stored.storedHeight = 0;
        EXPECT_EQ(platform::HeifDecodingBytes(*header), platform::HeifDecodingBytes(stored));
        EXPECT_GE(*platform::HeifDecodingBytes(*header), 29u * 100u * 3u * 2u);
    }
}

// A clean aperture that leaves nothing of the picture is refused, one of no
// size or with a zero denominator too (by libheif).
TEST(HeifEdges, CleanApertureOutsideThePictureIsRefused) {
    REQUIRE_TESTDATA("heic");
    using namespace heiftest;
    const Bytes file = ReadFileBytes(Heic("RGB_8__29x100.heif"));
    Bytes zero = Clap(20, 20, 0, 0);
    Set(zero, 8 + 4, 4, 0); // the width's denominator
    const std::pair<Bytes, const char*> cases[] = {
        {Clap(20, 20, 40, 0), "der Bildausschnitt (clap) ist ungültig"},
        {Clap(20, 20, 0, -70), "der Bildausschnitt (clap) ist ungültig"},
        {Clap(0, 20, 0, 0), ""},
        {zero, ""},
    };
    for (const auto& [clap, cause] : cases) {
        const std::string message = Refusal(WithProperties(file, {clap}, {0}));
        EXPECT_EQ(message.rfind("HEIF-Datei kann nicht gelesen werden: ", 0), 0u) << message;
        EXPECT_NE(message.find(cause), std::string::npos) << message;
    }
}

// A 10-bit picture whose 16-bit copy would pass the cap on one buffer is
// delivered by libheif in 8 bits instead, the same picture within a level;
// refused, naming Varnelo's limit, only where even that copy passes it.
// The cap is lowered for the small file as a giant meets the real one.
TEST(HeifEdges, DeepPictureBeyondTheCapOfItsSixteenBitCopyIsTakenInEightBits) {
    REQUIRE_TESTDATA("heic");
    const Bytes file = ReadFileBytes(Heic("RGB_10__29x100.heif"));
    const Picture deep = Decoded(file);
    ASSERT_EQ(deep.width * deep.height, 2900);
    platform::THeifImage heif;
    heif.LoadFromBytes(file);
    heif.LowerBufferCap(2900 * 6 - 1);
    platform::TBitmap bmp;
    heif.AssignTo(bmp);
    ASSERT_EQ(bmp.Width(), deep.width);
    ASSERT_EQ(bmp.Height(), deep.height);
    int worst = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < 3 * bmp.Width(); ++x)
            worst = std::max(worst, std::abs(bmp.ScanLine(y)[x] - deep.At(0, y)[x]));
    EXPECT_LE(worst, 1);

    heif.LowerBufferCap(2900 * 3 - 1);
    try {
        heif.AssignTo(bmp);
        ADD_FAILURE() << "decoded past the cap";
    } catch (const platform::EOutOfResources& e) {
        EXPECT_NE(e.Message().find("überschreitet Varnelos Grenze von"), std::string::npos)
            << e.Message();
    }
    // At the real cap: the 200-megapixel 10-bit photo's need counts an
    // 8-bit copy, one of 100 megapixels a 16-bit one.
    const std::uint64_t giant = 12240ull * 16320, large = 10000ull * 10000;
    EXPECT_EQ(platform::HeifDecodingBytes({12240, 16320, 10, false}), giant * 6 + giant * 3);
    EXPECT_EQ(platform::HeifDecodingBytes({10000, 10000, 10, false}), large * 6 + large * 6);
}

// A file of a few hundred bytes claiming 65535 x 65535 (of a kind whose
// coded size is not read here) is damaged or implausible, not too large
// for the machine's memory.
TEST(HeifEdges, SmallFileClaimingTheLargestSizeIsImplausible) {
    REQUIRE_TESTDATA("heic-seeds");
    Bytes file = ReadFileBytes(TestDataDir() / "heic-seeds" / "vvc32.heif");
    ASSERT_EQ(IspeSizes(file).size(), 1u);
    Put32(file, IspeSizes(file)[0], 65535);
    Put32(file, IspeSizes(file)[0] + 4, 65535);
    platform::THeifImage heif;
    heif.LoadFromBytes(file);
    platform::TBitmap bmp;
    try {
        heif.AssignTo(bmp);
        ADD_FAILURE() << "decoded";
    } catch (const platform::EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "HEIF-Datei kann nicht gelesen werden: die Datei ist mit " +
                                   std::to_string(file.size()) +
                                   " Bytes zu klein für ein Bild von 65535 x 65535 Bildpunkten; "
                                   "sie ist beschädigt oder unglaubwürdig");
    }
}

// An overlay as the alpha picture of a 64 x 48 AVIF (found by fuzzing):
// libheif would fill a canvas of the size the overlay's description gives
// (seconds and gigabytes), whatever its `ispe` says. Refused when loaded.
TEST(HeifEdges, OverlayWhoseCanvasIsNotItsStatedSizeIsRefused) {
    const Bytes file = ReadFileBytes(fs::path(VARNELO_TEST_DATA_DIR) / "fuzz-regressions" /
                                     "avif_resize" /
                                     "overlay-alpha-canvas-larger-than-its-ispe.avif");
    const std::string message = Refusal(file);
    EXPECT_EQ(message.rfind("AVIF-Datei kann nicht gelesen werden: die Bilddaten sind ", 0), 0u)
        << message;
    EXPECT_NE(message.find("die Datei gibt aber 64 x 48 an"), std::string::npos) << message;
}
