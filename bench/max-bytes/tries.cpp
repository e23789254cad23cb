// Resizes each photo within a limit in bytes as varnelo-cli resize --size
// WxH --max-bytes does, and prints per photo the quality chosen and the
// encodings it took, then their mean.
//   bench_max_bytes_tries OUT_FOLDER WIDTH HEIGHT LIMIT PHOTO...
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "resize/uFunctions.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s OUT_FOLDER WIDTH HEIGHT LIMIT PHOTO...\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const auto limit = std::strtoull(argv[4], nullptr, 10);
    int photos = 0, encodings = 0;
    for (int i = 5; i < argc; ++i) {
        resize::ResizeOutcome outcome;
        try {
            resize::ResizeJpegFile(
                argv[i], platform::JoinPath(argv[1], platform::ExtractFileName(argv[i])), width,
                height, resize::FixedQuality(false, 0), resize::Proportions::Stretch,
                resize::Resampling::Nearest, {.maxBytes = limit}, &outcome);
        } catch (const platform::Exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            return 1;
        }
        std::printf("%s quality %d encodings %d\n", platform::ExtractFileName(argv[i]).c_str(),
                    outcome.quality, outcome.encodings);
        ++photos;
        encodings += outcome.encodings;
    }
    std::printf("mean %.2f\n", double(encodings) / photos);
    return 0;
}
