// The EXIF orientation tag, for every format that carries an EXIF block
// (JPEG's APP1 segment, WebP's EXIF chunk); where the rows then go is
// Placement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The orientation (1 to 8) in an APP1 body ("Exif\0\0" and the TIFF data);
// 1 (no turn) when there is none or it is unusable.
int ExifOrientation(const std::uint8_t* body, std::size_t size);

} // namespace platform
