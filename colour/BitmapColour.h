// A whole bitmap turned into sRGB by the colour profile of the file it was
// read from: the readers of PNG and BMP files use it.
#pragma once

#include "ColourProfile.h"
#include "picture/Bitmap.h"
#include "platform/Errors.h"
#include "picture/Placement.h"

#include <cstdint>

namespace platform {

// Turns the pixels of `bitmap` (and its colour table and transparent colour,
// where it has them) into sRGB. `greyPicture`: the file stores grey levels,
// so a grey profile applies, as a tone curve on every channel. Pictures of 15
// and 16 bits per pixel, and 32-bit ones with other masks than blue, green,
// red, which no writer tags, stay as they are (verdict NotApplied, for a
// note). Returns the conversion used; Unusable() when the picture was left
// as it is because of its profile.
SrgbConversion ConvertBitmapToSrgb(TBitmap& bitmap, const EmbeddedProfile& profile,
                                   bool greyPicture);

// Turns the pixels of `rect` in the 24-bit `target` into sRGB by `colour`
// (nothing when it is null): after a nearest-neighbour placement every pixel
// there is a copy of a source pixel, so this is exact and costs the target's
// size, not the source's.
void ConvertRectToSrgb(TBitmap& target, const TRect& rect, const ColourTransform* colour);

// A picture decoded row by row, each stored row as 24-bit pixels, drawn
// nearest-neighbour into `rect` of the 24-bit `target` and turned into place
// by `orientation` (EXIF's 1 to 8); then only the placed pixels are turned
// into sRGB by `colour`. `decode(start, row)` decodes, calling
// start(width, height) once and row(y, bgr) for each stored row.
template <class Decode>
void DrawPlacedInSrgb(TBitmap& target, const TRect& rect, int orientation,
                      const ColourTransform* colour, Decode&& decode) {
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    if (target.PixelFormat() != TPixelFormat::pf24bit || rect.Left < 0 || rect.Top < 0 ||
        rect.Right > target.Width() || rect.Bottom > target.Height())
        throw EInvalidGraphic();
    Placement p;
    decode([&](int width, int height) { p = PlaceInto(target, rect, width, height, orientation, 3); },
           [&](int row, const std::uint8_t* bgr) {
               if (p.NeedsRow(row)) PlaceRow<3>(p, row, bgr);
           });
    ConvertRectToSrgb(target, rect, colour);
}

} // namespace platform
