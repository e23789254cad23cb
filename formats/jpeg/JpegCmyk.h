// Four-component JPEG pixels turned into colour.
#pragma once

#include <cstdint>

namespace platform {

// One row of CMYK samples as libjpeg gives them (YCCK already converted) to
// blue, green, red. Adobe's files store the samples inverted.
void CmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, int width, bool adobeInverted);

} // namespace platform
