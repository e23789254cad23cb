// The bitmap a PNG picture should give, built from libpng's decoding alone:
// gamma, high bytes of 16-bit samples, the grey ramp, the picture's own
// palette, key colours white, alpha over white in integers.
#pragma once

#include "LibpngReference.h"

#include "picture/Bitmap.h"

#include <array>

namespace pngtest {

using Rgb = std::array<int, 3>;

struct Expected {
    platform::TPixelFormat format;
    pngimage::TTransparencyKind kind;
    // How the picture is drawn: as its kind, but blended when a palette
    // picture's single key entry is only partly transparent.
    pngimage::TTransparencyKind drawing;
    Rgb key{};
};

Expected ExpectedFor(const ReferenceImage& ref);

class Composite {
public:
    explicit Composite(const ReferenceImage& ref);
    const Expected& Expect() const { return expected_; }
    Rgb Pixel(std::uint32_t x, std::uint32_t y) const;
    // Every pixel, top row first, red, green, blue.
    std::vector<std::uint8_t> RgbPixels() const;

private:
    int Grey(int v) const;
    Rgb PaletteColour(std::size_t i) const;

    const ReferenceImage& ref_;
    pngimage::TGammaTable g_;
    Expected expected_;
};

// A pixel of libpng's 8-bit truecolour or palette picture as its colour.
Rgb ReferencePixel(const ReferenceImage& ref, std::uint32_t x, std::uint32_t y);

// Every pixel of such a picture, top row first, red, green, blue.
std::vector<std::uint8_t> ReferenceRgb(const ReferenceImage& ref);

} // namespace pngtest
