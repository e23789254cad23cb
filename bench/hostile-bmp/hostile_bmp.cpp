// Hostile BMP files read as a conversion reads them (TBitmap::LoadFromFile),
// each in a child process of its own: the answer, the wall time and the peak
// resident memory of that child. Refusals are to come in under a second and
// under 100 MiB; pictures that are read (as the format allows) show their
// cost beside them.
#include "BmpBuilder.h"

#include "picture/Bitmap.h"
#include "platform/Errors.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// A colour table of `n` grey entries.
std::vector<std::uint32_t> Greys(std::size_t n) {
    // Entry k is grey level k modulo 256 copied into three bytes by the multiplication with
    // 0x010101 (k = 3 gives 0x030303), so a table longer than 256 starts over at black.
    std::vector<std::uint32_t> table(n);
    for (std::size_t k = 0; k < n; ++k)
        table[k] = static_cast<std::uint32_t>(k % 256 * 0x010101);
    return table;
}

// Concatenates `times` copies of `unit`, then `tail` once, in one allocation. For example,
// Repeat({0, 0}, 4000, {0, 1}) gives 8002 bytes: 4000 RLE end-of-line pairs, then the
// end-of-bitmap pair.
Bytes Repeat(const Bytes& unit, std::size_t times, const Bytes& tail = {}) {
    Bytes out;
    out.reserve(unit.size() * times + tail.size());
    for (std::size_t i = 0; i < times; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// An 8-bit RLE BMP (compression 1) with a full grey table; every field not named here keeps
// BmpLayout's default.
BmpLayout Rle8(std::int32_t w, std::int32_t h, Bytes data) {
    return BmpLayout{.width = w,
                     .height = h,
                     .bpp = 8,
                     .compression = 1,
                     .table = Greys(256),
                     .data = std::move(data)};
}

// One hostile file. `name` serves as both its file name and its printed row.
struct Case {
    const char* name;
    bool refusal; // whether the file must be refused
    BmpLayout layout;
    // Changes the built bytes before they are written, for example cutting "header-size-past-file"
    // to 60 bytes. Empty by default, so main checks it before the call.
    std::function<void(Bytes&)> damage = {};
};

std::vector<Case> Cases() {
    // 2^30, which is 1073741824.
    const std::int32_t huge = 1 << 30;
    // The cases up to "rle8-deltas-16k" must be refused within a second and 100 MiB; the ones
    // after must be read, and their cost is only shown.
    return {
        {"width-huge", true, {.width = huge, .height = 1}},
        {"height-huge", true, {.width = 1, .height = huge}},
        {"both-huge", true, {.width = INT32_MAX, .height = INT32_MAX}},
        {"height-huge-negative", true, {.width = 4, .height = -huge}},
        {"width-negative", true, {.width = -16}},
        {"width-most-negative", true, {.width = INT32_MIN}},
        {"height-most-negative", true, {.height = INT32_MIN}},
        {"width-zero", true, {.width = 0}},
        {"height-zero", true, {.height = 0}},
        {"header-size-past-file", true, {.headerSize = 124}, [](Bytes& b) { b.resize(60); }},
        {"header-size-huge", true, {.headerSize = 0xFFFFFFF0}},
        {"header-size-odd", true, {.headerSize = 41}},
        {"colours-4g", true, {.bpp = 8, .clrUsed = 0xFFFFFFFF}},
        {"colours-beyond-file", true, {.bpp = 8, .clrUsed = 256, .table = Greys(10)}},
        {"masks-zero-partly", true, {.bpp = 32, .compression = 3, .masks = {0xFF0000, 0, 0xFF}}},
        {"masks-overlapping",
         true,
         {.bpp = 16, .compression = 3, .masks = {0xF800, 0x0FE0, 0x001F}}},
        {"masks-past-file", true, {.bpp = 16, .compression = 3}},
        {"rle-huge", true, Rle8(huge, huge, {0, 1})},
        // Far larger than the file: more than 64 MiB of pixels, less than
        // 1/1024 of them in the file.
        {"pixel-data-missing-16k", true, {.width = 16384, .height = 16384}},
        {"pixel-data-missing-1-bit-64k",
         true,
         {.width = 65535, .height = 65535, .bpp = 1, .table = Greys(2)}},
        {"rle8-tiny-data-16k", true, Rle8(16384, 16384, {0, 1})},
        {"rle8-ends-of-line-9k-16k", true, Rle8(16384, 16384, Repeat({0, 0}, 4000, {0, 1}))},
        {"rle8-deltas-16k", true, Rle8(16384, 16384, Repeat({0, 2, 255, 255}, 64, {0, 1}))},
        // Read as the format allows: data short or without an end marker,
        // runs past a row or the picture, long colour tables.
        {"colours-257", false, {.bpp = 8, .clrUsed = 257, .table = Greys(257)}},
        {"rle8-run-past-row", false, Rle8(16, 16, {17, 1, 0, 1})},
        {"rle8-absolute-past-row", false, Rle8(4, 4, Bytes{0, 6, 1, 2, 3, 4, 5, 6, 0, 1})},
        {"rle8-runs-past-picture", false, Rle8(255, 16, Repeat({255, 1, 0, 0}, 17, {0, 1}))},
        {"rle8-delta-past-picture", false, Rle8(16, 16, {0, 2, 0, 255, 0, 1})},
        {"rle8-runs-without-end", false,
         Rle8(4096, 4096, Repeat({255, 7}, 1 << 20))}, // 1M runs of 255 in one row
        {"rle4-run-past-row",
         false,
         {.width = 16,
          .height = 16,
          .bpp = 4,
          .compression = 2,
          .table = Greys(16),
          .data = {17, 0x12, 0, 1}}},
        {"rle8-no-end-marker", false,
         Rle8(1020, 1024, Repeat({255, 3, 255, 3, 255, 3, 255, 3, 0, 0}, 8))},
        {"rle8-delta-only", false, Rle8(1024, 1024, Repeat({0, 2, 1, 1}, 1000))},
        {"pixel-data-missing-4k", false, {.width = 4096, .height = 4096}},
        {"pixel-data-1024th-of-16k",
         false,
         {.width = 16384, .height = 16384, .data = Bytes(786432, 7)}},
    };
}

// `answer` is "gelesen" when the file was read, the exception text when it was refused, or the
// crash marker. `maxRssKiB` is the child's peak resident set.
struct Outcome {
    std::string answer;
    double seconds = 0;
    long maxRssKiB = 0;
};

// Each load runs in its own forked child, so a crash or a large allocation cannot stop the run,
// and the peak memory belongs to this one file alone. The measured time includes fork, load and
// exit.
Outcome Measure(const std::string& path) {
    int pipe[2];
    if (::pipe(pipe) != 0) std::abort();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        // Stays as it is when LoadFromFile throws nothing.
        std::string answer = "gelesen";
        try {
            platform::TBitmap bitmap;
            bitmap.LoadFromFile(path);
        } catch (const std::exception& e) {
            answer = e.what();
        }
        (void)!::write(pipe[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    Outcome outcome;
    char buffer[256];
    ssize_t n;
    // Reads until end of file, which comes once the child has exited and its write end is closed.
    // This relies on the parent having closed its own write end just above.
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0)
        outcome.answer.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Filled by wait4 for this child only; on Linux the unit is kilobytes.
    outcome.maxRssKiB = usage.ru_maxrss;
    // A child that did not exit normally, for example one killed by a signal, gets the crash
    // marker and its raw status, whatever it wrote.
    if (!WIFEXITED(status)) outcome.answer = "ABGESTÜRZT (" + std::to_string(status) + ")";
    return outcome;
}

} // namespace

int main(int argc, char** argv) {
    // Case files are written into this folder (the current directory by default) and each is
    // deleted once measured.
    const std::string folder = argc > 1 ? argv[1] : ".";
    bool allWithin = true;
    std::printf("%-28s %9s %9s  %s\n", "Fall", "Sekunden", "MiB", "Antwort");
    for (const Case& c : Cases()) {
        Bytes bytes = Build(c.layout);
        if (c.damage) c.damage(bytes);
        const std::string path = folder + "/" + c.name + ".bmp";
        FILE* f = std::fopen(path.c_str(), "wb");
        // Exits with 2 when a case file cannot be written, which keeps this failure apart from a
        // failed verdict (1).
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 2;
        std::fclose(f);
        const Outcome o = Measure(path);
        std::remove(path.c_str());
        // A crash counts as neither a refusal nor a reading, so it fails both kinds of case.
        const bool refused = o.answer != "gelesen" && o.answer.rfind("ABGESTÜRZT", 0) != 0;
        const double mib = static_cast<double>(o.maxRssKiB) / 1024.0;
        // The time and memory limits only decide the verdict for refusal cases.
        const bool within = o.seconds < 1.0 && mib < 100.0;
        const char* verdict = c.refusal ? (refused && within ? "ok" : "FEHLER")
                                        : (o.answer == "gelesen" ? "gelesen" : "FEHLER");
        if (c.refusal && !(refused && within)) allWithin = false;
        if (!c.refusal && o.answer != "gelesen") allWithin = false;
        std::printf("%-28s %9.3f %9.1f  %-8s %s\n", c.name, o.seconds, mib, verdict,
                    o.answer.c_str());
    }
    // 0 only when every case got the answer it expects.
    return allWithin ? 0 : 1;
}
