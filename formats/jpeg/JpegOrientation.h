// The EXIF orientation of a JPEG file (where its rows go is picture/Placement)
// and its EXIF colour space mark.
#pragma once

#include "picture/Placement.h"

struct jpeg_marker_struct;

namespace platform {

// The orientation (1 to 8) of the first APP1 EXIF block among the saved
// markers; 1 (no turn) when there is none or it is unusable.
int ReadOrientation(const jpeg_marker_struct* markers);

// Whether the first APP1 EXIF block marks the photo as Adobe RGB without a
// profile: ColorSpace 2, or ColorSpace 0xFFFF (uncalibrated) with the
// interoperability index "R03". The index "R98" means sRGB.
bool ExifMarksAdobeRgb(const jpeg_marker_struct* markers);

} // namespace platform
