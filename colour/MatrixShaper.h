// The conversion of a matrix-shaper RGB profile into sRGB without lcms's
// per-pixel machinery: a curve per channel into linear light (a table of the
// 256 stored levels), a 3 x 3 matrix into linear sRGB, and sRGB's curve out
// (a table of linear light in 16384 steps). Nearly every photo's profile is
// of this kind; lcms's own 8-bit path for it costs several times as much.
#pragma once

#include "ColourProfile.h"

#include <memory>

namespace platform {

// The profile's linear light to sRGB bytes: what a filter in linear light
// needs to filter in the profile's own primaries and convert afterwards.
class MatrixShaperTransform final : public ColourTransform {
public:
    MatrixShaperTransform(PixelLayout input, PixelLayout output, const LinearShaper& shaper);
    void Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t width) const override;
    const LinearShaper* Shaper() const override { return &shaper_; }

private:
    using Kernel = void (*)(const MatrixShaperTransform&, const std::uint8_t*, std::uint8_t*,
                            std::size_t);
    template <int InRed, int InStep, int OutRed, int OutStep>
    static void Run(const MatrixShaperTransform& t, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t width);
    typedef float Pixel4 __attribute__((vector_size(16)));
    LinearShaper shaper_;
    // Each stored level of red, green and blue as its share of sRGB's
    // linear red, green and blue, in steps of the output table: a pixel is
    // the sum of three.
    std::array<std::array<Pixel4, 256>, 3> shares_;
    Kernel kernel_;
};

// The linear light of `profile` (an lcms profile handle) as lcms reads it for
// relative colorimetric intent with black-point compensation, when lcms
// would take it as a matrix-shaper: RGB into XYZ, no lookup table for any
// intent, curves that give black at 0 (so that the compensation changes
// nothing), finite numbers. False for every other profile, which keeps lcms.
bool ReadLinearShaper(void* profile, LinearShaper& shaper);

} // namespace platform
