// The benchmark's tagged photos: writes a JPEG file's bytes with its own
// ICC_PROFILE segments replaced by those of a profile (or by none), leaving
// every other byte as it was, so a tagged photo and its untagged twin differ
// only in the profile. Also writes the Display P3 profile phones embed,
// built with lcms.
//   bench_colour_tag IN.jpg OUT.jpg [PROFILE.icc]
//   bench_colour_tag --display-p3 OUT.icc
#include "LcmsProfile.h"
#include "IccSegments.h"

#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool Write(const char* path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes DisplayP3() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Bytes icc = testsupport::SavedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return icc;
}

bool IsIccSegment(const Bytes& jpeg, std::size_t at, std::size_t length) {
    return jpeg[at + 1] == 0xE2 && length >= 14 &&
           std::memcmp(&jpeg[at + 4], testsupport::kIccSignature,
                       sizeof testsupport::kIccSignature) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--display-p3")
        return Write(argv[2], DisplayP3()) ? 0 : 1;
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s IN.jpg OUT.jpg [PROFILE.icc] | --display-p3 OUT.icc\n",
                     argv[0]);
        return 2;
    }
    const Bytes jpeg = Read(argv[1]);
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 1;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    if (argc == 4) {
        const Bytes icc = Read(argv[3]);
        const std::size_t piece = 65519, count = (icc.size() + piece - 1) / piece;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t from = i * piece, to = std::min(icc.size(), from + piece);
            const Bytes segment =
                testsupport::IccSegment(std::span(icc).subspan(from, to - from),
                                        static_cast<int>(i + 1), static_cast<int>(count));
            out.insert(out.end(), segment.begin(), segment.end());
        }
    }
    // The segments before the first scan, without the old profile, then the rest.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (at + 2 + length > jpeg.size()) return 1;
        if (!IsIccSegment(jpeg, at, length))
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return Write(argv[2], out) ? 0 : 1;
}
