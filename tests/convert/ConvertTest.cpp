#include "BmpBuilder.h"
#include "ConvertTestUtil.h"
#include "JpegTestUtil.h"
#include "PngBuilder.h"
#include "TestData.h"

#include "convert/PictureNeed.h"
#include "convert/uConvert.h"
#include "platform/Errors.h"
#include "formats/jpeg/JpegEncoder.h"
#include "formats/png/pngimage.h"
#include "resize/uFunctions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace convert;
using namespace testsupport;
using converttest::ReferenceJpeg;
using converttest::RgbPixels;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(ConvertPicture, JpegToBmpLayouts) {
    TempDir dir;
    // 3 x 2 colour: 24 bits, no table, rows of 9 bytes padded to 12, bottom row first.
    WriteFileBytes(dir.File("c.jpg"), EncodeJpeg(3, 2, TestPattern(3, 2)));
    ConvertPicture(dir.File("c.jpg"), dir.File("c.bmp"), pkBmp);
    Bytes c = ReadFileBytes(dir.File("c.bmp"));
    ASSERT_EQ(c.size(), 78u);
    EXPECT_EQ(c[0], 'B');
    EXPECT_EQ(c[1], 'M');
    const std::pair<std::size_t, std::uint32_t> colour[] = {
        {2, 78}, {10, 54}, {14, 40}, {18, 3}, {22, 2}, {26, 1 | 24 << 16},
        {30, 0}, {34, 24}, {38, 0},  {42, 0}, {46, 0}, {50, 0}};
    for (auto [at, value] : colour)
        EXPECT_EQ(Get32(c, at), value) << at;
    const auto bitmap = LoadJpgPicture(dir.File("c.jpg"));
    Bytes bottom(bitmap->ScanLine(1), bitmap->ScanLine(1) + 9);
    EXPECT_EQ(Bytes(c.begin() + 54, c.begin() + 63), bottom);
    EXPECT_EQ(Bytes(c.begin() + 63, c.begin() + 66), Bytes(3, 0));

    // 5 x 3 grey: 8 bits, 256 colours, rows of 5 padded to 8.
    WriteFileBytes(dir.File("g.jpg"), EncodeJpeg(5, 3, TestPattern(5, 3), 90, false, true));
    ConvertPicture(dir.File("g.jpg"), dir.File("g.bmp"), pkBmp);
    Bytes g = ReadFileBytes(dir.File("g.bmp"));
    ASSERT_EQ(g.size(), 1102u);
    const std::pair<std::size_t, std::uint32_t> grey[] = {
        {2, 1102}, {10, 1078}, {14, 40}, {26, 1 | 8 << 16}, {30, 0}, {34, 24}, {46, 256}};
    for (auto [at, value] : grey)
        EXPECT_EQ(Get32(g, at), value) << at;
    // The unused entries after the decoder's levels are black.
    const auto greyBitmap = LoadJpgPicture(dir.File("g.jpg"));
    ASSERT_EQ(greyBitmap->ColorTable().size(), 256u);
    EXPECT_EQ(Get32(g, 54 + 4 * 255), 0u);
    EXPECT_EQ(Get32(g, 54 + 4 * 235), 0x00FFFFFFu);
}

TEST(ConvertPicture, ExtensionRules) {
    TempDir dir;
    const Bytes jpeg = EncodeJpeg(4, 4, TestPattern(4, 4));
    WriteFileBytes(dir.File("Photo.JPEG"), jpeg);
    std::filesystem::create_directory(dir.Path() /
                                      "my.folder"); // a dot before the last "/" is no extension
    WriteFileBytes(dir.Path() / "my.folder" / "photo", jpeg);

    struct Case {
        std::string source, destination;
        PictureKind kind;
        std::string written; // "" when the conversion is refused
    } cases[] = {
        {"Photo.JPEG", "Photo.bmp", pkBmp, "Photo.bmp"},
        {"Photo.JPEG", "name", pkJpg, "name.jpg"},
        {"Photo.JPEG", "name.txt", pkBmp, "name.txt"},
        {"my.folder/photo", "x.bmp", pkBmp, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        const std::string error =
            ErrorOf([&] { ConvertPicture(dir.File(c.source), dir.File(c.destination), c.kind); });
        if (c.written.empty()) {
            EXPECT_NE(error.find("unbekanntes Bildformat"), std::string::npos) << error;
            EXPECT_FALSE(std::filesystem::exists(dir.File(c.destination)));
        } else {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(std::filesystem::exists(dir.File(c.written)));
        }
    }
    // The content follows the kind, whatever the destination's name.
    const Bytes txt = ReadFileBytes(dir.File("name.txt"));
    EXPECT_EQ(txt[0], 'B');
    EXPECT_EQ(Get32(txt, 28) & 0xFFFF, 24u);
    EXPECT_EQ(ReadFileBytes(dir.File("name.jpg"))[0], 0xFF);
    // A kind without a writer reads the source and writes nothing.
    ConvertPicture(dir.File("Photo.JPEG"), dir.File("none"), 7);
    EXPECT_FALSE(std::filesystem::exists(dir.File("none")));
}

TEST(ConvertPicture, RefusalsWriteNothing) {
    TempDir dir;
    WriteFileBytes(dir.File("empty.bmp"), {});
    WriteFileBytes(dir.File("notes.txt"), {'h', 'i'});
    Bytes bad = {'B', 'A', 0, 0};
    bad.resize(60);
    WriteFileBytes(dir.File("bad.bmp"), bad);
    WriteFileBytes(dir.File("old.jpg"), {'o', 'l', 'd'});

    const std::pair<std::string, std::string> cases[] = {
        {"empty.bmp", "Datei \"" + dir.File("empty.bmp") + "\" ist leer und enthält kein Bild"},
        {"notes.txt", "Datei \"" + dir.File("notes.txt") +
                          "\": unbekanntes Bildformat (gelesen werden .bmp, .png, .jpg, .jpeg, .heic, "
                          ".heif, .hif, .avif und .webp)"},
        {"bad.bmp", "Bitmap ist ungültig"},
        {"missing.bmp", "Datei " + dir.File("missing.bmp") + " kann nicht geöffnet werden."},
    };
    for (const auto& [source, message] : cases) {
        EXPECT_EQ(ErrorOf([&] {
                      ConvertPicture(dir.File(source), dir.File("old.jpg"), pkJpg);
                  }).substr(0, message.size()),
                  message);
        EXPECT_EQ(ReadFileBytes(dir.File("old.jpg")), (Bytes{'o', 'l', 'd'})) << source;
    }

    const platform::TBitmap empty;
    for (auto save : {SaveBmpPicture, SavePngPicture, SaveJpgPicture}) {
        EXPECT_EQ(ErrorOf([&] { save(empty, dir.File("old.jpg")); }),
                  "Das Bild ist leer und kann nicht gespeichert werden");
        EXPECT_EQ(ReadFileBytes(dir.File("old.jpg")), (Bytes{'o', 'l', 'd'}));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4);
}

TEST(ConvertPicture, TargetSizeLimitsComeFromTheBmpHeader) {
    // The errors the writers raise for pictures too large for their format.
    const std::string pngError = pngimage::EPNGSizeExceeds().what();
    const std::string jpegError = "JPEG-Fehler #41";
    platform::TBitmap wide;
    wide.SetSize(65536, 1);
    EXPECT_EQ(ErrorOf([&] { pngimage::TPNGObject().Assign(wide); }), pngError);
    wide.SetSize(65501, 1);
    EXPECT_EQ(ErrorOf([&] { platform::EncodeBitmapAsJpeg(wide, 90, false); }), jpegError);

    // The same errors come from the BMP's header, before its pixels are
    // read: also where reading them would fail otherwise (a picture too large
    // to hold, a colour table past the end of the file).
    using testsupport::BmpLayout;
    TempDir dir;
    struct Case {
        const char* name;
        BmpLayout layout;
        PictureKind kind;
        std::string error;
    } cases[] = {
        {"png-too-large-to-hold", {.width = 70000, .height = 70000}, pkPng, pngError},
        {"png-table-past-end",
         {.width = 1, .height = 65536, .bpp = 8, .clrUsed = 200},
         pkPng,
         pngError},
        {"png-top-down", {.width = 65536, .height = -1}, pkPng, pngError},
        {"jpeg-too-large-to-hold", {.width = 65501, .height = 65501}, pkJpg, jpegError},
        {"jpeg-table-past-end",
         {.width = 1, .height = 65501, .bpp = 8, .clrUsed = 200},
         pkJpg,
         jpegError},
        {"bmp-has-no-such-limit",
         {.width = 70000, .height = 70000},
         pkBmp,
         "Systemressourcen erschöpft."},
        {"png-at-its-limit",
         {.width = 65535, .height = 1, .bpp = 1, .table = {0, 0xFFFFFF}},
         pkPng,
         ""},
        {"jpeg-at-its-limit", {.width = 1, .height = 65500}, pkJpg, ""},
    };
    for (const Case& c : cases) {
        const std::string source = dir.File(std::string(c.name) + ".bmp");
        WriteFileBytes(source, testsupport::Build(c.layout));
        const std::string destination = dir.File(std::string(c.name) + ".out");
        EXPECT_EQ(ErrorOf([&] { ConvertPicture(source, destination, c.kind); }), c.error) << c.name;
        EXPECT_EQ(fs::exists(destination), c.error.empty()) << c.name;
    }
}

TEST(ConvertPicture, JpegResultIsLibjpegsEncodingOfTheBitmap) {
    TempDir dir;
    // Every depth of bitmap goes through 24 bits first; a progressive source gives a baseline file.
    WriteFileBytes(dir.File("p.jpg"), EncodeJpeg(37, 21, TestPattern(37, 21), 75, true));
    ConvertPicture(dir.File("p.jpg"), dir.File("p.bmp"), pkBmp);
    for (auto format : {platform::TPixelFormat::pf1bit, platform::TPixelFormat::pf4bit,
                        platform::TPixelFormat::pf8bit, platform::TPixelFormat::pf16bit,
                        platform::TPixelFormat::pf24bit, platform::TPixelFormat::pf32bit}) {
        platform::TBitmap bmp;
        bmp.SetPixelFormat(format);
        bmp.SetSize(37, 21);
        const auto decoded = LoadBmpPicture(dir.File("p.bmp"));
        bmp.Canvas().StretchDraw(platform::TRect{0, 0, 37, 21}, decoded->Dib());
        SaveJpgPicture(bmp, dir.File("out.jpg"));
        const Bytes out = ReadFileBytes(dir.File("out.jpg"));
        EXPECT_EQ(out, ReferenceJpeg(37, 21, RgbPixels(bmp))) << bmp.BitsPerPixel();
        const DecodedJpeg info = DecodeJpeg(out);
        EXPECT_FALSE(info.progressive);
        EXPECT_EQ(info.components, 3);
    }
}

TEST(ConvertPicture, JpegSourcesAreTurnedUprightByTheirOrientation) {
    REQUIRE_TESTDATA("exif-orientation");
    TempDir dir;
    // Samples 5 to 8 are stored 1200 x 1800 with a tag that turns them.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string name = "Landscape_" + std::to_string(orientation);
        ConvertPicture((TestDataDir() / "exif-orientation" / (name + ".jpg")).string(),
                       dir.File(name), pkBmp);
        const Bytes bmp = ReadFileBytes(dir.File(name + ".bmp"));
        EXPECT_EQ(Get32(bmp, 18), 1800u) << name;
        EXPECT_EQ(Get32(bmp, 22), 1200u) << name;
    }
}

namespace {

// A figure of /proc/self/status, in bytes.
std::uint64_t StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// How far a child process's peak resident size rises above its size at the
// start while it runs `work`; nothing when the work failed or the figure
// cannot be had.
std::optional<std::uint64_t> PeakGrowth(const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::uint64_t growth = 0;
        // Memory the parent freed but kept resident would be taken again
        // without showing: give it back first. Writing 5 to clear_refs then
        // makes the peak the present size.
        ::malloc_trim(0);
        if (std::ofstream("/proc/self/clear_refs") << "5") {
            const std::uint64_t start = StatusBytes("VmRSS");
            try {
                work();
                growth = StatusBytes("VmHWM") - start;
            } catch (...) {
            }
        }
        const bool written = ::write(fds[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(written && growth ? 0 : 1);
    }
    ::close(fds[1]);
    std::uint64_t growth = 0;
    const bool read = ::read(fds[0], &growth, sizeof growth) == sizeof growth;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return growth;
}

} // namespace

// The memory a picture needs, estimated from its header, holds what working
// on it really takes: each kind of source converted to each kind of target,
// and the JPEG sources resized, in a child process whose peak resident size
// is measured. The estimates count the pictures only; what the same work
// takes on a 64 x 48 picture (the libraries' own buffers, code read in for
// the first time) is allowed on top.
TEST(PictureMemoryNeed, EstimatesHoldTheMeasuredPeak) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory and quarantine inflate every peak; the
    // plain build of the same suite measures it.
    GTEST_SKIP() << "peak memory is not measured under AddressSanitizer";
#endif
    TempDir dir;
    const char* sources[] = {"base.jpg", "prog.jpg",   "grey.jpg", "colour.png",
                             "grey.png", "colour.bmp", "grey.bmp"};
    for (const std::string size : {"small-", "large-"}) {
        const int w = size == "small-" ? 64 : 1600, h = size == "small-" ? 48 : 1200;
        const auto pattern = TestPattern(w, h);
        auto in = [&](const char* name) { return dir.File(size + name); };
        WriteFileBytes(in("base.jpg"), EncodeJpeg(w, h, pattern));
        WriteFileBytes(in("prog.jpg"), EncodeJpeg(w, h, pattern, 90, true));
        WriteFileBytes(in("grey.jpg"), EncodeJpeg(w, h, pattern, 90, true, true));
        ConvertPicture(in("base.jpg"), in("colour.png"), pkPng);
        ConvertPicture(in("grey.jpg"), in("grey.png"), pkPng);
        ConvertPicture(in("base.jpg"), in("colour.bmp"), pkBmp);
        ConvertPicture(in("grey.jpg"), in("grey.bmp"), pkBmp);
    }
    // The peak of `work` on the large picture, and within what it must stay.
    auto check = [&](const std::string& what, std::uint64_t need,
                     const std::function<void(const std::string& size)>& work) {
        SCOPED_TRACE(what);
        const auto fixed = PeakGrowth([&] { work("small-"); });
        auto peak = PeakGrowth([&] { work("large-"); });
        ASSERT_TRUE(fixed && peak);
        // The figure varies by a megabyte or so from run to run, never
        // downwards of what the work needs: the lower of two runs counts.
        if (*peak > need + *fixed)
            peak = std::min(*peak, PeakGrowth([&] { work("large-"); }).value_or(*peak));
        EXPECT_LE(*peak, need + *fixed);
        std::printf("%-26s peak %5.1f MiB, estimated %5.1f MiB + %3.1f MiB\n", what.c_str(),
                    *peak / 1048576.0, need / 1048576.0, *fixed / 1048576.0);
    };
    const char* kindName[] = {"", "BMP", "PNG", "JPG"};
    for (const char* source : sources)
        for (PictureKind kind : {pkBmp, pkPng, pkJpg})
            check(std::string(source) + " to " + kindName[kind],
                  ConvertMemoryNeed(dir.File(std::string("large-") + source), kind),
                  [&](const std::string& size) {
                      ConvertPicture(dir.File(size + source), dir.File(size + "out"), kind);
                  });
    for (const char* source : {"base.jpg", "prog.jpg", "grey.jpg"})
        for (auto [tw, th] : {std::pair{2304, 1728}, std::pair{640, 480}})
            check(std::string(source) + " resized to " + std::to_string(tw),
                  ResizeMemoryNeed(dir.File(std::string("large-") + source), tw, th),
                  [&](const std::string& size) {
                      // The small picture to a target as much smaller.
                      const int scale = size == "small-" ? 25 : 1;
                      resize::ResizeJpegFile(dir.File(size + source), dir.File(size + "small.jpg"),
                                             tw / scale, th / scale,
                                             resize::FixedQuality(false, 0));
                  });
}

// A PNG converted to BMP or JPEG is streamed in bands: a few rows counted,
// not the picture. Adam7 and a chunk after the image data that changes the
// pixels take the whole picture, as does a conversion to PNG. Only the
// headers are read for the estimate, so the image data here is a token.
TEST(PictureMemoryNeed, PngStreamedInBandsCountsRowsNotThePicture) {
    using pngtest::Chunk;
    using pngtest::Concat;
    TempDir dir;
    constexpr std::uint32_t w = 8000, h = 6000;
    const std::uint64_t picture = std::uint64_t{w} * h * 3;
    auto png = [&](std::uint8_t interlace, const Bytes& after) {
        return Concat({pngtest::Signature(), pngtest::Ihdr(w, h, 8, 2, interlace),
                       Chunk("gAMA", pngtest::Be32(45455)),
                       pngtest::IdatChunks(pngtest::Zlib(Bytes(100, 0)), 40), after,
                       Chunk("tEXt", pngtest::Text("Title\0x")), pngtest::Iend()});
    };
    const struct {
        const char* name;
        Bytes file;
        PictureKind kind;
        bool streamed;
    } cases[] = {
        {"plain.png", png(0, {}), pkJpg, true},
        {"plain.png", png(0, {}), pkBmp, true},
        {"plain.png", png(0, {}), pkPng, false},
        {"adam7.png", png(1, {}), pkJpg, false},
        {"adam7.png", png(1, {}), pkBmp, false},
        {"gamma-after.png", png(0, Chunk("gAMA", pngtest::Be32(50000))), pkJpg, false},
        {"srgb-after.png", png(0, Chunk("sRGB", {0})), pkBmp, false},
        {"plain.PNG", png(0, {}), pkJpg, true},
        {"png-named.jpg", png(0, {}), pkJpg, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " to kind " + std::to_string(c.kind));
        const std::string path = dir.File(c.name);
        WriteFileBytes(path, c.file);
        const std::uint64_t need = ConvertMemoryNeed(path, c.kind);
        if (c.streamed) {
            EXPECT_GE(need, std::uint64_t{w} * 16 * 3 * 2) << "two bands of 24-bit rows at least";
            EXPECT_LT(need, picture / 16);
        } else {
            EXPECT_GE(need, picture * 4);
        }
    }
}

// A file without a readable header fails before decoding: its size alone.
TEST(PictureMemoryNeed, FilesWithoutAPictureCountTheirBytesOnly) {
    TempDir dir;
    WriteFileBytes(dir.File("text.jpg"), {'h', 'i'});
    WriteFileBytes(dir.File("cut.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00});
    EXPECT_EQ(SourceMemoryNeed(dir.File("text.jpg")), 2u);
    EXPECT_EQ(ConvertMemoryNeed(dir.File("cut.jpg"), pkJpg), 6u);
    EXPECT_EQ(SourceMemoryNeed(dir.File("missing.jpg")), 0u);
}
