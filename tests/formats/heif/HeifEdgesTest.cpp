// HEIF files whose boxes lie about their pictures: refused from the boxes,
// before anything is decoded, while every real file still reads.
#include "TestData.h"

#include "formats/heif/HeifBoxes.h"
#include "formats/heif/HeifImage.h"
#include "picture/Bitmap.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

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
// its sequence header.
TEST(HeifEdges, CodedSizeThatDiffersFromTheHeaderIsRefusedBeforeDecoding) {
    REQUIRE_TESTDATA("heic");
    REQUIRE_TOOL("heif-enc", "libheif-examples");
    REQUIRE_TOOL("convert", "imagemagick");
    TempDir dir;
    for (const std::string args : {"-q 50", "-A -q 50"}) {
        SCOPED_TRACE(args);
        const Bytes file = Encoded(dir, args);
        ASSERT_EQ(IspeSizes(file).size(), 1u);
        EXPECT_EQ(Refusal(file), "");
        for (const auto& [w, h] : {std::pair{64u, 48u}, {256u, 191u}, {16384u, 16384u}}) {
            Bytes lying = file;
            Put32(lying, IspeSizes(file)[0], w);
            Put32(lying, IspeSizes(file)[0] + 4, h);
            EXPECT_EQ(Refusal(lying),
                      "HEIF-Datei kann nicht gelesen werden: die Bilddaten sind 256 x 192 "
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
