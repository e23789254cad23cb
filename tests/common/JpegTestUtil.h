// Small JPEG helpers for tests, straight over libjpeg: making test pictures
// and reading written files back independently of the code under test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct jpeg_compress_struct;

namespace testsupport {

struct DecodedJpeg {
    int width = 0, height = 0, components = 0;
    bool progressive = false;
    bool jfif = false;
    int jfifMajor = 0, jfifMinor = 0, densityUnit = -1, xDensity = 0, yDensity = 0;
    std::vector<int> hSamp, vSamp, componentIds;
    bool hasApp1 = false, hasCom = false;
    std::vector<std::vector<std::uint16_t>> quantTables; // per table slot in use
    std::vector<std::uint8_t> rgb;                         // width*height*3, top row first
    long warnings = 0; // libjpeg's warnings, e.g. for a file cut short
};

// Decodes with libjpeg's defaults (islow DCT) to RGB, keeping header facts.
DecodedJpeg DecodeJpeg(const std::vector<std::uint8_t>& bytes);

// libjpeg's own full-size decoding with the settings the program decodes
// with (float DCT, fancy upsampling, block smoothing; a grey file quantised
// to 236 levels with libjpeg's dithering), as RGB top row first. Of a file
// with another number of components only that number; throws when libjpeg
// gives up.
DecodedJpeg DecodeJpegAsProgram(const std::vector<std::uint8_t>& bytes);

// Compresses packed samples (top row first, `components` bytes a pixel, in
// libjpeg colour space `colorSpace`) with libjpeg's defaults, adjusted by
// `configure` after jpeg_set_defaults.
std::vector<std::uint8_t> CompressJpeg(int width, int height, int components, int colorSpace,
                                       const std::vector<std::uint8_t>& samples,
                                       const std::function<void(jpeg_compress_struct&)>& configure = {});

// Encodes an RGB picture (top row first) as a JPEG with libjpeg.
std::vector<std::uint8_t> EncodeJpeg(int width, int height, const std::vector<std::uint8_t>& rgb,
                                     int quality = 90, bool progressive = false, bool grey = false);

// A picture with smooth gradients and some detail, RGB.
std::vector<std::uint8_t> TestPattern(int width, int height);

// The luminance and chrominance quantisation tables jpeg_set_quality makes.
std::vector<std::vector<std::uint16_t>> ExpectedQuantTables(int quality);

} // namespace testsupport
