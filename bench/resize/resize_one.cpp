// Resizes one picture with ResizeJpegFile, quality option off, as the
// resize run does; timed from outside.
#include "platform/Errors.h"
#include "resize/uFunctions.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SOURCE DEST WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    try {
        resize::ResizeJpegFile(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                               resize::FixedQuality(false, 100));
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
