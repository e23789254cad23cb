// Encoding a bitmap as a JPEG file over libjpeg.
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <vector>

namespace platform {

// The bytes of a JFIF file (YCbCr 4:2:0, standard Huffman tables) holding
// `bitmap` at `quality` (0 to 100), progressive when asked.
std::vector<std::uint8_t> EncodeBitmapAsJpeg(const TBitmap& bitmap, int quality, bool progressive);

} // namespace platform
