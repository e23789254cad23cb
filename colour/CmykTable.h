// CMYK into sRGB through a table of the profile's conversion, sampled once
// from lcms on a grid of 17 steps of each ink and interpolated per pixel:
// tetrahedral in cyan, magenta and yellow, linear in black. lcms's own
// 8-bit path samples the same grid; its per-pixel machinery costs several
// times this.
#pragma once

#include "ColourProfile.h"

#include <memory>
#include <vector>

namespace platform {

class CmykTableTransform final : public ColourTransform {
public:
    // Null when lcms builds no transform from `profile` (an lcms profile handle).
    static std::shared_ptr<const ColourTransform> Build(void* profile, PixelLayout input,
                                                        PixelLayout output);
    void Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t width) const override;

    static constexpr int kSteps = 17; // grid points along each ink

    CmykTableTransform(PixelLayout input, PixelLayout output) : ColourTransform(input, output) {}

private:
    typedef float Pixel4 __attribute__((vector_size(16)));
    typedef std::int32_t Index4 __attribute__((vector_size(16)));
    std::vector<Pixel4> nodes_; // red, green, blue from 0 to 255; black slowest, yellow fastest
};

} // namespace platform
