// An independent decoding by libpng: raw samples, one byte per sample below
// 8 bits, two big-endian bytes per 16-bit sample, palette not expanded.
#pragma once

#include "formats/png/pngimage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pngtest {

struct ReferenceImage {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    int channels = 0;
    std::vector<std::vector<std::uint8_t>> rows; // width * channels * (bitDepth == 16 ? 2 : 1)
    std::vector<std::uint8_t> palette;            // red, green, blue
    std::optional<std::uint32_t> gamma;           // gAMA value x 100000
    std::vector<std::uint8_t> paletteAlpha;       // tRNS of a palette picture
    // tRNS of a grey (in [0]) or truecolour picture: the key's samples.
    std::optional<std::array<std::uint16_t, 3>> keySamples;
};

// Nothing (and the message in `error`) when libpng refuses the file; a CRC
// error in any chunk is refused. With `expand`, libpng expands palette
// pictures, bit depths below 8 and tRNS keys (png_set_expand): `bitDepth` and
// `channels` are then those of the expanded rows, `colourType` the file's.
std::optional<ReferenceImage> DecodeWithLibpng(const std::vector<std::uint8_t>& file,
                                               std::string* error = nullptr, bool expand = false);

// The display mapping a gAMA value gives, computed independently of the codec.
pngimage::TGammaTable ExpectedGamma(const std::optional<std::uint32_t>& gamma);

// The first difference between the codec's storage and libpng's samples once
// the codec's mappings are applied (gamma, BGR order, 2-bit grey x 5, high and
// low bytes, colour table), or "" when they agree.
std::string FirstDifference(const pngimage::TPNGObject& png, const ReferenceImage& ref);

} // namespace pngtest
