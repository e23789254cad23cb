// Loads a PNG file with the codec: the file is read into memory first, then
// only the decoding is timed. Prints the decoding time in seconds.
#include "formats/png/pngimage.h"
#include "platform/Streams.h"

#include <chrono>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file.png\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<std::uint8_t> bytes = platform::ReadWholeFile(argv[1]);
        const auto start = std::chrono::steady_clock::now();
        pngimage::TPNGObject png;
        platform::TBytesStream stream(bytes);
        png.LoadFromStream(stream);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Touch the result so nothing can be skipped.
        volatile std::uint8_t sink = png.HeaderChunk().PixelRow(0)[0];
        (void)sink;
        std::printf("%.6f\n", took.count());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
