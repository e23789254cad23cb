// Damaged and hostile JPEG files: refused exactly when libjpeg itself gives
// up on them, never a hang, and the decoding bombs refused up front.
#include "JpegTestUtil.h"
#include "TestData.h"

#include "picture/Bitmap.h"
#include "platform/Errors.h"
#include "formats/jpeg/JpegImage.h"
#include "resize/uFunctions.h"

#include <gtest/gtest.h>

#include <jerror.h>
#include <jpeglib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>

using namespace testsupport;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const resize::FixedQuality kQualityOff(false, 0);

// One marker segment; for a scan, [begin, end) also covers its entropy-coded
// data up to the next marker that is not a restart marker.
struct Segment {
    std::uint8_t marker;
    std::size_t begin, end;
};

std::vector<Segment> Segments(const Bytes& b) {
    std::vector<Segment> out{{0xD8, 0, 2}};
    std::size_t i = 2;
    while (i + 3 < b.size() && b[i] == 0xFF) {
        const std::uint8_t m = b[i + 1];
        if (m == 0xD9) {
            out.push_back({m, i, i + 2});
            break;
        }
        std::size_t end = i + 2 + (static_cast<std::size_t>(b[i + 2]) << 8 | b[i + 3]);
        if (m == 0xDA)
            while (end + 1 < b.size() &&
                   !(b[end] == 0xFF && b[end + 1] != 0 && (b[end + 1] < 0xD0 || b[end + 1] > 0xD7)))
                ++end;
        out.push_back({m, i, std::min(end, b.size())});
        i = end;
    }
    return out;
}

std::vector<Segment> SegmentsOf(const Bytes& b, std::uint8_t marker) {
    std::vector<Segment> all = Segments(b), out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const Segment& s) { return s.marker == marker; });
    return out;
}

Bytes Slice(const Bytes& b, const Segment& s) {
    return Bytes(b.begin() + s.begin, b.begin() + s.end);
}

// `extra` put in just before the final EOI marker.
Bytes BeforeEoi(Bytes b, const Bytes& extra) {
    EXPECT_EQ(b[b.size() - 2], 0xFF);
    EXPECT_EQ(b[b.size() - 1], 0xD9);
    b.insert(b.end() - 2, extra.begin(), extra.end());
    return b;
}

Bytes CutTo(Bytes b, double fraction) {
    b.resize(static_cast<std::size_t>(static_cast<double>(b.size()) * fraction));
    return b;
}

// The frame header's height and width set to h x w.
Bytes WithFrameSize(Bytes b, int w, int h) {
    for (std::uint8_t sof : {0xC0, 0xC1, 0xC2, 0xC9, 0xCA})
        for (const Segment& s : SegmentsOf(b, sof)) {
            b[s.begin + 5] = static_cast<std::uint8_t>(h >> 8),
                        b[s.begin + 6] = static_cast<std::uint8_t>(h);
            b[s.begin + 7] = static_cast<std::uint8_t>(w >> 8),
                        b[s.begin + 8] = static_cast<std::uint8_t>(w);
        }
    return b;
}

Bytes Baseline(bool grey = false) {
    return EncodeJpeg(64, 48, TestPattern(64, 48), 90, false, grey);
}
Bytes Progressive() {
    return EncodeJpeg(64, 48, TestPattern(64, 48), 90, true);
}

Bytes Configured(const std::function<void(jpeg_compress_struct&)>& configure, int w = 64,
                 int h = 48) {
    return CompressJpeg(w, h, 3, JCS_RGB, TestPattern(w, h), configure);
}

// One scan per component, sequential.
Bytes NonInterleaved() {
    static jpeg_scan_info scans[3] = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    return Configured([](jpeg_compress_struct& ci) {
        ci.scan_info = scans;
        ci.num_scans = 3;
    });
}

Bytes Arithmetic() {
    return Configured([](jpeg_compress_struct& ci) { ci.arith_code = TRUE; });
}

// A colour picture whose components are sampled {h, v} as given.
Bytes Sampled(std::array<std::pair<int, int>, 3> factors, bool progressive, int w = 128,
              int h = 128) {
    return Configured(
        [&](jpeg_compress_struct& ci) {
            for (int i = 0; i < 3; ++i) {
                ci.comp_info[i].h_samp_factor = factors[static_cast<std::size_t>(i)].first;
                ci.comp_info[i].v_samp_factor = factors[static_cast<std::size_t>(i)].second;
            }
            if (progressive) jpeg_simple_progression(&ci);
        },
        w, h);
}

// Luminance 2 x 2, Cb 1 x 1, Cr 1 x 4: a row group four rows tall.
Bytes TallRowGroups(bool progressive) {
    return Sampled({{{2, 2}, {1, 1}, {1, 4}}}, progressive);
}

// The table selectors of the scan header at `at` set to `tables`.
void SetScanTables(Bytes& b, std::size_t at, std::uint8_t tables) {
    const int n = b[at + 4];
    for (int c = 0; c < n; ++c)
        b[at + 6 + 2 * c] = tables;
}

Bytes WithScanTables(Bytes b, std::size_t scanIndex, std::uint8_t tables) {
    SetScanTables(b, SegmentsOf(b, 0xDA).at(scanIndex).begin, tables);
    return b;
}

// A second scan of a few data bytes whose tables (3) the file never defines.
Bytes StrayScan(const Bytes& b) {
    Bytes scan = Slice(b, SegmentsOf(b, 0xDA).front());
    scan.resize(std::min<std::size_t>(scan.size(), 40));
    SetScanTables(scan, 0, 0x33);
    return scan;
}

Bytes WithFlippedBits(Bytes b, std::initializer_list<double> places) {
    const Segment scan = SegmentsOf(b, 0xDA).front();
    const std::size_t data =
        scan.begin + 2 + (static_cast<std::size_t>(b[scan.begin + 2]) << 8 | b[scan.begin + 3]);
    for (double f : places)
        b[data + static_cast<std::size_t>(static_cast<double>(scan.end - data) * f)] ^= 0x10;
    return b;
}

// The exit status of libjpeg's djpeg on `path`: 0 fine, 2 warnings, 1 refused.
int DjpegStatus(const std::string& path) {
    const std::string cmd = "djpeg -dct float -outfile /dev/null '" + path + "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `work` in a child process, so that a hang fails the test instead of
// stopping the run: "passed" when it returned true, "failed" when it returned
// false or threw, "hung" when it had not ended within `seconds`.
std::string RunInChild(unsigned seconds, const std::function<bool()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        bool passed = false;
        try {
            passed = work();
        } catch (...) {
        }
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "hung";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "passed" : "failed";
}

// The outcome of a resize of `source`: the error's text, or nothing.
std::optional<std::string> ResizeError(const std::string& source, const std::string& destination,
                                       int w = 40, int h = 30,
                                       resize::Resampling resampling = resize::Resampling::Nearest) {
    try {
        resize::ResizeJpegFile(source, destination, w, h, kQualityOff, resize::Proportions::Stretch,
                               resampling);
        return std::nullopt;
    } catch (const platform::Exception& e) {
        return std::string(e.what());
    }
}

std::optional<std::string> FullDecodeError(const Bytes& bytes) {
    try {
        platform::TJPEGImage jpeg;
        jpeg.LoadFromBytes(bytes);
        platform::TBitmap bmp;
        jpeg.AssignTo(bmp);
        return std::nullopt;
    } catch (const platform::Exception& e) {
        return std::string(e.what());
    }
}

// libjpeg's own verdict, decoding every row and finishing: the fatal error's
// code, or 0.
int LibraryErrorCode(const Bytes& bytes) {
    jpeg_error_mgr jerr;
    jpeg_decompress_struct ci;
    ci.err = jpeg_std_error(&jerr);
    jerr.error_exit = [](j_common_ptr c) { throw c->err->msg_code; };
    jerr.emit_message = [](j_common_ptr, int) {};
    int code = 0;
    jpeg_create_decompress(&ci);
    try {
        jpeg_mem_src(&ci, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&ci, TRUE);
        jpeg_start_decompress(&ci);
        Bytes row(static_cast<std::size_t>(ci.output_width) * ci.output_components);
        while (ci.output_scanline < ci.output_height) {
            JSAMPROW p = row.data();
            jpeg_read_scanlines(&ci, &p, 1);
        }
        jpeg_finish_decompress(&ci);
    } catch (int c) {
        code = c;
    }
    jpeg_destroy_decompress(&ci);
    return code;
}

struct MadeCase {
    std::string name;
    Bytes bytes;
    int djpeg; // libjpeg's djpeg on the file: 0 fine, 2 warnings only, 1 refused
};

std::vector<MadeCase> MadeCases() {
    const Bytes b = Baseline(), p = Progressive(), s = NonInterleaved(), a = Arithmetic();
    const Bytes sof = Slice(b, SegmentsOf(b, 0xC0).front());
    const Bytes sofP = Slice(p, SegmentsOf(p, 0xC2).front());
    Bytes badScript = p;
    {
        const Segment last = SegmentsOf(p, 0xDA).back();
        badScript[last.begin + 2 + 2 + 1 + 2 * p[last.begin + 4] + 1] = 64; // Se past the block
    }
    Bytes undefinedQuant = b;
    undefinedQuant[SegmentsOf(b, 0xC0).front().begin + 10 + 2] = 3; // first component's Tq
    Bytes noHeight = WithFrameSize(b, 64, 0);
    Bytes badDht = b;
    badDht[SegmentsOf(b, 0xC4).front().begin + 3] ^= 0x40;
    Bytes withRestarts = b;
    const Bytes dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02};
    withRestarts.insert(withRestarts.begin() +
                            static_cast<std::ptrdiff_t>(SegmentsOf(b, 0xDA).front().begin),
                        dri.begin(), dri.end());
    Bytes trailing = b;
    trailing.insert(trailing.end(), {'G', 'A', 'R', 'B', 'A', 'G', 'E'});
    Bytes noEoi = b;
    noEoi.resize(noEoi.size() - 2);

    return {
        {"second frame header after the last scan", BeforeEoi(b, sof), 1},
        {"progressive, second frame header after the last scan", BeforeEoi(p, sofP), 1},
        {"second scan naming an undefined Huffman table", BeforeEoi(b, StrayScan(b)), 1},
        {"non-interleaved, last scan names undefined tables", WithScanTables(s, 2, 0x33), 1},
        {"progressive, invalid scan script", badScript, 1},
        {"undefined quantisation table", undefinedQuant, 1},
        {"frame of height 0", noHeight, 1},
        {"Huffman table segment of wrong length", badDht, 1},
        {"restart interval without restart markers", withRestarts, 2},
        {"cut short at 60 %", CutTo(b, 0.6), 2},
        {"progressive, cut short at 50 %", CutTo(p, 0.5), 2},
        {"non-interleaved, cut short at 70 %", CutTo(s, 0.7), 2},
        {"arithmetic, cut short at 50 %", CutTo(a, 0.5), 2},
        {"cut inside the headers", CutTo(b, 0.1), 1},
        {"bits flipped in the entropy-coded data", WithFlippedBits(b, {0.2, 0.5, 0.8}), 1},
        {"progressive, bits flipped", WithFlippedBits(p, {0.1, 0.3}), 0},
        {"bytes after the end of the picture", trailing, 0},
        {"no end marker", noEoi, 2},
        {"valid progressive file with tall row groups", TallRowGroups(true), 0},
        {"progressive file with tall row groups, cut short", CutTo(TallRowGroups(true), 0.8), 2},
    };
}

// Resizing `file` and decoding it fully (in a child process: a hang must
// fail the test, not stop the run) refuse it exactly when djpeg did
// (`djpeg` 1; status 2, warnings only, is resized).
void ExpectRefusedExactlyWhenDjpegRefuses(const std::string& name, const fs::path& file, int djpeg,
                                          const TempDir& dir) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(djpeg >= 0 && djpeg <= 2) << "djpeg could not run";
    const bool libjpegRefuses = djpeg == 1;
    const std::string dst = dir.File("out.jpg");
    fs::remove(dst);
    const std::string outcome = RunInChild(30, [&] {
        const std::optional<std::string> resizeError = ResizeError(file.string(), dst);
        const bool written = fs::exists(dst);
        fs::remove(dst);
        // The smooth resize decodes every row, at a reduced scale.
        const std::optional<std::string> smoothError =
            ResizeError(file.string(), dst, 40, 30, resize::Resampling::Smooth);
        const std::optional<std::string> decodeError = FullDecodeError(ReadFileBytes(file));
        const bool agrees = resizeError.has_value() == libjpegRefuses &&
                            smoothError.has_value() == libjpegRefuses &&
                            decodeError.has_value() == libjpegRefuses &&
                            written == !resizeError.has_value() &&
                            fs::exists(dst) == !smoothError.has_value();
        if (!agrees)
            std::fprintf(stderr, "%s: djpeg status %d; resize: %s; smooth: %s; full decode: %s\n",
                         name.c_str(), djpeg, resizeError.value_or("written").c_str(),
                         smoothError.value_or("written").c_str(),
                         decodeError.value_or("decoded").c_str());
        return agrees;
    });
    EXPECT_EQ(outcome, "passed") << "djpeg status " << djpeg;
}

} // namespace

// A picture is refused exactly when libjpeg refuses it, over files damaged
// here; both the resize, which skips unused rows, and the full decode of the
// conversion agree. djpeg's verdict on each is written in the table (and
// checked against djpeg below), so this runs without djpeg too.
TEST(DamagedJpeg, RefusedExactlyWhenLibjpegRefuses) {
    TempDir dir;
    int refusedCount = 0, warnedCount = 0;
    for (const MadeCase& m : MadeCases()) {
        WriteFileBytes(dir.File("made.jpg"), m.bytes);
        ExpectRefusedExactlyWhenDjpegRefuses(m.name, dir.File("made.jpg"), m.djpeg, dir);
        refusedCount += m.djpeg == 1;
        warnedCount += m.djpeg == 2;
    }
    // The table holds both kinds, or it shows nothing.
    EXPECT_GE(refusedCount, 8);
    EXPECT_GE(warnedCount, 6);
}

TEST(DamagedJpeg, TheMadeFilesTableHoldsDjpegsVerdicts) {
    REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    TempDir dir;
    for (const MadeCase& m : MadeCases()) {
        WriteFileBytes(dir.File("made.jpg"), m.bytes);
        EXPECT_EQ(DjpegStatus(dir.File("made.jpg")), m.djpeg) << m.name;
    }
}

// The same over the sample and hostile files, judged by djpeg itself.
TEST(DamagedJpeg, SampleFilesRefusedExactlyWhenDjpegRefuses) {
    REQUIRE_TESTDATA("jpeg");
    REQUIRE_TESTDATA("jpeg-hostile");
    REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(TestDataDir() / "jpeg"))
        if (e.is_regular_file()) files.push_back(e.path());
    for (const auto& e : fs::directory_iterator(TestDataDir() / "jpeg-hostile"))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    TempDir dir;
    int refusedCount = 0, warnedCount = 0;
    for (const fs::path& file : files) {
        const int status = DjpegStatus(file.string());
        ExpectRefusedExactlyWhenDjpegRefuses(file.filename().string(), file, status, dir);
        refusedCount += status == 1;
        warnedCount += status == 2;
    }
    EXPECT_GE(files.size(), 28u);
    std::printf("%zu files: %d refused, %d with warnings\n", files.size(), refusedCount,
                warnedCount);
}

// A fatal error after the picture's rows is the library's error, with its
// code, and nothing is written.
TEST(DamagedJpeg, ErrorsAfterTheLastRowCarryTheLibrarysCode) {
    const Bytes b = Baseline();
    const struct {
        const char* name;
        Bytes bytes;
        int code;
    } cases[] = {
        {"second frame header", BeforeEoi(b, Slice(b, SegmentsOf(b, 0xC0).front())),
         JERR_SOF_DUPLICATE},
        {"second scan in a one-scan file", BeforeEoi(b, StrayScan(b)), JERR_EOI_EXPECTED},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(LibraryErrorCode(c.bytes), c.code);
        WriteFileBytes(dir.File("in.jpg"), c.bytes);
        for (auto resampling : {resize::Resampling::Nearest, resize::Resampling::Smooth})
            for (auto [w, h] : {std::pair{40, 30}, std::pair{64, 48}}) {
                EXPECT_EQ(ResizeError(dir.File("in.jpg"), dir.File("out.jpg"), w, h, resampling),
                          "JPEG-Fehler #" + std::to_string(c.code));
                EXPECT_FALSE(fs::exists(dir.File("out.jpg")));
            }
    }
}

// jpeg_skip_scanlines loses its place in a multi-scan file whose row groups
// are four rows tall, and the next read then waits forever for input past
// the end. Such pictures must come out, and as decoding every row gives.
TEST(DamagedJpeg, NoPictureHangsTheDecoder) {
    TempDir dir;
    auto resizes = [&](const fs::path& file) {
        SCOPED_TRACE(file.filename().string());
        for (auto resampling : {resize::Resampling::Nearest, resize::Resampling::Smooth})
            EXPECT_EQ(RunInChild(30,
                                 [&] {
                                     return resize::ResizeJpegFile(
                                         file.string(), dir.File("out.jpg"), 40, 30, kQualityOff,
                                         resize::Proportions::Stretch, resampling);
                                 }),
                      "passed");
    };
    WriteFileBytes(dir.File("tall.jpg"), TallRowGroups(true));
    resizes(dir.File("tall.jpg"));
    REQUIRE_TESTDATA("jpeg-hostile");
    resizes(TestDataDir() / "jpeg-hostile/skip-loop-progressive-100x100.jpg");
}

// On an intact file, skipping unused rows gives the pixels that decoding
// every row gives, whatever the sampling layout (in a child process: a hang
// must fail the test, not stop the run).
TEST(DamagedJpeg, SkippingRowsKeepsThePixelsOfEverySamplingLayout) {
    const std::array<std::pair<int, int>, 3> layouts[] = {
        {{{1, 1}, {1, 1}, {1, 1}}}, {{{2, 1}, {1, 1}, {1, 1}}}, {{{1, 2}, {1, 1}, {1, 1}}},
        {{{2, 2}, {1, 1}, {1, 1}}}, {{{4, 1}, {1, 1}, {1, 1}}}, {{{4, 2}, {1, 1}, {1, 1}}},
        {{{1, 4}, {1, 1}, {1, 1}}}, {{{2, 2}, {1, 1}, {1, 4}}}, {{{2, 4}, {1, 1}, {1, 1}}},
    };
    const std::pair<int, int> targets[] = {{40, 30}, {31, 17}, {300, 13}, {7, 400}};
    for (const auto& layout : layouts)
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(testing::Message() << "Y " << layout[0].first << "x" << layout[0].second
                                            << ", Cr " << layout[2].first << "x" << layout[2].second
                                            << (progressive ? ", progressive" : ""));
            const Bytes file = Sampled(layout, progressive);
            EXPECT_EQ(RunInChild(30,
                                 [&] {
                                     platform::TJPEGImage jpeg;
                                     jpeg.LoadFromBytes(file);
                                     for (auto [w, h] : targets) {
                                         std::vector<std::uint8_t> pixels[2];
                                         for (bool skip : {false, true}) {
                                             jpeg.SkipUnusedRows = skip;
                                             platform::TBitmap bmp;
                                             bmp.SetSize(w, h);
                                             jpeg.StretchDraw(bmp, platform::TRect{0, 0, w, h});
                                             for (int y = 0; y < h; ++y)
                                                 pixels[skip].insert(pixels[skip].end(),
                                                                     bmp.ScanLine(y),
                                                                     bmp.ScanLine(y) + 3 * w);
                                         }
                                         if (pixels[0] != pixels[1]) return false;
                                     }
                                     return true;
                                 }),
                      "passed");
        }
}

// Files whose decoding costs far more than they could ever hold: a
// Huffman-coded sequential frame larger than its data could code, and more
// scans than any photo has. Each is refused before the work; their near
// relatives still decode.
TEST(DamagedJpeg, DecodingBombsAreRefused) {
    const std::string tooShort = "JPEG-Datei enthält zu wenig Bilddaten für ";
    const std::string tooManyScans = "JPEG-Datei mit mehr als 500 Scans wird nicht gelesen";

    // A progressive colour file with `scans` scans: the last one repeated.
    auto withScans = [](int scans) {
        Bytes p = Progressive();
        const std::vector<Segment> sos = SegmentsOf(p, 0xDA);
        const Bytes last = Slice(p, sos.back());
        Bytes extra;
        for (int i = static_cast<int>(sos.size()); i < scans; ++i)
            extra.insert(extra.end(), last.begin(), last.end());
        return BeforeEoi(p, extra);
    };
    const Bytes greyBomb =
        WithFrameSize(EncodeJpeg(16, 16, TestPattern(16, 16), 90, false, true), 65500, 65500);
    const Bytes colourBomb = WithFrameSize(EncodeJpeg(16, 16, TestPattern(16, 16)), 4000, 3000);
    const Bytes photo = EncodeJpeg(400, 300, TestPattern(400, 300));

    const struct {
        const char* name;
        Bytes bytes;
        std::optional<std::string> refusal; // the start of the message, or nothing: decodes
    } cases[] = {
        {"grey 65500 x 65500 frame over a 16 x 16 picture's data", greyBomb,
         tooShort + "65500 x 65500 Pixel"},
        {"colour 4000 x 3000 frame over a 16 x 16 picture's data", colourBomb,
         tooShort + "4000 x 3000 Pixel"},
        {"non-interleaved frame, far too large", WithFrameSize(NonInterleaved(), 3000, 3000),
         tooShort},
        {"arithmetic-coded frame is not judged by its data", WithFrameSize(Arithmetic(), 1000, 800),
         std::nullopt},
        {"progressive frame is not judged by its data", WithFrameSize(Progressive(), 1000, 800),
         std::nullopt},
        {"a photo cut to a third still decodes", CutTo(photo, 0.33), std::nullopt},
        {"a photo cut to a tenth still decodes", CutTo(photo, 0.1), std::nullopt},
        {"500 scans", withScans(500), std::nullopt},
        {"501 scans", withScans(501), tooManyScans},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir.File("in.jpg"), c.bytes);
        for (auto resampling : {resize::Resampling::Nearest, resize::Resampling::Smooth}) {
            const std::optional<std::string> error =
                ResizeError(dir.File("in.jpg"), dir.File("out.jpg"), 40, 30, resampling);
            if (c.refusal) {
                EXPECT_EQ(error.value_or("decoded").rfind(*c.refusal, 0), 0u)
                    << error.value_or("decoded") << ", " << c.bytes.size() << " bytes";
                EXPECT_FALSE(fs::exists(dir.File("out.jpg")));
            } else {
                EXPECT_EQ(error, std::nullopt);
            }
            fs::remove(dir.File("out.jpg"));
        }
    }
    EXPECT_LT(greyBomb.size(), 1000u);
}
