// Saving a truecolour picture with the codec's default settings against libpng
// writing the very same pixel rows (zlib level 7, default strategy, Sub filter
// only). Both write into a sink that keeps only a running count, so neither
// side pays for growing an output buffer. Runs alternate; medians and spread
// are printed, followed by the peak memory growth of one save of ours.
#include "formats/png/pngimage.h"
#include "platform/Streams.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

class CountingSink : public platform::TStream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    void Write(const void* buffer, std::size_t count) override {
        // Touch the bytes so the write cannot be elided.
        if (count) last_ ^= static_cast<const unsigned char*>(buffer)[count - 1];
        size_ += count;
    }
    std::uint64_t Position() const override { return size_; }
    void Seek(std::uint64_t) override {}
    std::uint64_t Size() const override { return size_; }
    unsigned char last_ = 0;
    std::uint64_t size_ = 0;
};

struct Sink {
    std::uint64_t size = 0;
};

void SinkWrite(png_structp png, png_bytep data, png_size_t length) {
    static_cast<Sink*>(png_get_io_ptr(png))->size += length;
    (void)data;
}
void SinkFlush(png_structp) {}

// libpng writes the stored rows (bottom-up, blue-green-red) as RGB, top row first.
std::uint64_t LibpngSave(const pngimage::TChunkIHDR& h) {
    Sink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng write failed");
    }
    png_set_write_fn(png, &sink, SinkWrite, SinkFlush);
    png_set_IHDR(png, info, h.Width, h.Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 7);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    png_set_bgr(png);
    for (std::uint32_t y = 0; y < h.Height; ++y)
        png_write_row(png, const_cast<png_bytep>(h.PixelRow(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return sink.size;
}

struct Timing {
    double wall, cpu;
};

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall time, and this thread's CPU time, which other load on the machine
// disturbs less.
Timing Measure(auto&& fn) {
    const double c0 = ThreadCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    fn();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {wall, ThreadCpuSeconds() - c0};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// VmRSS or VmHWM of this process in KiB, -1 when unknown.
long StatusKiB(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
    std::fclose(f);
    return value;
}

// Restarts the peak resident size at the current one (Linux).
void ResetPeakRss() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s picture.png [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    try {
        pngimage::TPNGObject png;
        png.LoadFromFile(argv[1]);
        const pngimage::TChunkIHDR& h = png.HeaderChunk();
        if (h.ColourType != 2 || h.BitDepth != 8) {
            std::fprintf(stderr, "the picture must be 8-bit truecolour\n");
            return 2;
        }

        // Memory of one save: the growth of the peak resident size over it.
        ResetPeakRss();
        const long before = StatusKiB("VmRSS");
        CountingSink first;
        png.SaveToStream(first);
        const long growth = StatusKiB("VmHWM") - before;

        std::vector<double> ours, theirs, oursCpu, theirsCpu;
        std::uint64_t ourBytes = 0, theirBytes = 0;
        for (int i = 0; i < runs; ++i) {
            CountingSink sink;
            const Timing o = Measure([&] { png.SaveToStream(sink); });
            ourBytes = sink.size_;
            const Timing t = Measure([&] { theirBytes = LibpngSave(h); });
            ours.push_back(o.wall), oursCpu.push_back(o.cpu);
            theirs.push_back(t.wall), theirsCpu.push_back(t.cpu);
        }
        auto report = [](const char* name, const std::vector<double>& v, std::uint64_t bytes) {
            std::printf("  %-7s median %.3f s (min %.3f, max %.3f), %llu bytes\n", name, Median(v),
                        *std::min_element(v.begin(), v.end()),
                        *std::max_element(v.begin(), v.end()),
                        static_cast<unsigned long long>(bytes));
        };
        auto pairRatios = [](const std::vector<double>& a, const std::vector<double>& b) {
            std::vector<double> r;
            for (std::size_t i = 0; i < a.size(); ++i)
                r.push_back(a[i] / b[i]);
            std::sort(r.begin(), r.end());
            return r;
        };
        const auto wallRatios = pairRatios(ours, theirs),
                   cpuRatios = pairRatios(oursCpu, theirsCpu);

        std::printf("png-write: %u x %u truecolour, %d runs\n", h.Width, h.Height, runs);
        report("ours", ours, ourBytes);
        report("libpng", theirs, theirBytes);
        std::printf("  wall ratio %.3f (of medians); per-pair ratios %.3f .. %.3f, median %.3f\n",
                    Median(ours) / Median(theirs), wallRatios.front(), wallRatios.back(),
                    Median(wallRatios));
        std::printf("  cpu  ratio %.3f (of medians %.3f / %.3f s); per-pair ratios %.3f .. %.3f\n",
                    Median(oursCpu) / Median(theirsCpu), Median(oursCpu), Median(theirsCpu),
                    cpuRatios.front(), cpuRatios.back());
        std::printf("  memory  peak growth during one save %ld KiB (picture %llu KiB)\n", growth,
                    static_cast<unsigned long long>(static_cast<std::uint64_t>(h.RowStride()) *
                                                    h.Height / 1024));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "png-write: %s\n", e.what());
        return 1;
    }
    return 0;
}
