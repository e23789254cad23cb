// Shared by the conversion tests: the pixels of a bitmap and libjpeg's own
// encoding of them with the conversion's settings.
#pragma once

#include "picture/Bitmap.h"

#include <cstdint>
#include <vector>

namespace converttest {

// Top row first, red, green, blue.
std::vector<std::uint8_t> RgbPixels(const platform::TBitmap& bitmap);

// libjpeg with the float DCT, quality 90, baseline, from RGB pixels.
std::vector<std::uint8_t> ReferenceJpeg(int width, int height,
                                        const std::vector<std::uint8_t>& rgb);

} // namespace converttest
