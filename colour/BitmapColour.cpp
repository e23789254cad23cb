/*
 * Converts a decoded bitmap to sRGB in place, using transforms from ConversionToSrgb. A grey
 * picture gets one 256-entry tone curve, applied alike to every channel. A colour picture has its
 * colour table, 24- or 32-bit rows and transparent colour run through blue-green-red transforms,
 * with four bytes per pixel where a fourth byte follows. ConvertRectToSrgb converts only a
 * rectangle of a 24-bit target.
 */
#include "BitmapColour.h"

#include <array>

namespace platform {

namespace {

// The grey transform runs once over the levels 0 to 255, so each pixel's sRGB level is afterwards
// a lookup rather than a transform.
std::array<std::uint8_t, 256> ToneCurve(const ColourTransform& grey) {
    std::array<std::uint8_t, 256> levels;
    for (int i = 0; i < 256; ++i)
        levels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    grey.Convert(levels.data(), levels.data(), levels.size());
    return levels;
}

void ApplyCurve(TBitmap& bitmap, const std::array<std::uint8_t, 256>& curve) {
    for (auto& q : bitmap.ColorTable())
        q = {curve[q.rgbBlue], curve[q.rgbGreen], curve[q.rgbRed], q.rgbReserved};
    // Below 24 bits the pixels are indices into the colour table, which is already converted; at
    // 24 and 32 bits the first three bytes are the channels, and a 32-bit pixel's fourth byte is
    // left alone.
    if (bitmap.BitsPerPixel() >= 24) {
        const int step = bitmap.BitsPerPixel() / 8;
        for (int y = 0; y < bitmap.Height(); ++y) {
            std::uint8_t* p = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x, p += step)
                p[0] = curve[p[0]], p[1] = curve[p[1]], p[2] = curve[p[2]];
        }
    }
    if (bitmap.Transparent) {
        const TColor c = bitmap.TransparentColor();
        // TColor holds red in its low byte; each of its three bytes goes through the curve and
        // stays in its place.
        bitmap.SetTransparentColor(TColor{curve[c & 0xFF]} | TColor{curve[(c >> 8) & 0xFF]} << 8 |
                                   TColor{curve[(c >> 16) & 0xFF]} << 16);
    }
}

void ApplyColour(TBitmap& bitmap, const ColourTransform& bgra, const ColourTransform& bgr) {
    auto& table = bitmap.ColorTable();
    // The table's entries are four bytes each (blue, green, red, reserved, as the static_assert
    // below checks), so the four-byte transform converts the whole table.
    bgra.Convert(reinterpret_cast<std::uint8_t*>(table.data()),
                 reinterpret_cast<std::uint8_t*>(table.data()), table.size());
    if (bitmap.BitsPerPixel() >= 24) {
        const ColourTransform& rows = bitmap.BitsPerPixel() == 32 ? bgra : bgr;
        for (int y = 0; y < bitmap.Height(); ++y)
            rows.Convert(bitmap.ScanLine(y), bitmap.ScanLine(y),
                         static_cast<std::size_t>(bitmap.Width()));
    }
    if (bitmap.Transparent) {
        const TColor c = bitmap.TransparentColor();
        // The TColor's bytes, red lowest, are laid out blue, green, red for the three-byte
        // transform and then put back.
        std::uint8_t px[3] = {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                              static_cast<std::uint8_t>(c)};
        bgr.Convert(px, px, 1);
        bitmap.SetTransparentColor(TColor{px[2]} | TColor{px[1]} << 8 | TColor{px[0]} << 16);
    }
}

} // namespace

SrgbConversion ConvertBitmapToSrgb(TBitmap& bitmap, const EmbeddedProfile& profile,
                                   bool greyPicture) {
    static_assert(sizeof(TRGBQuad) == 4);
    // Without a profile the bitmap stays as it is and an empty conversion is returned.
    if (!profile.Present()) return {};
    const int bits = bitmap.BitsPerPixel();
    // Only 32-bit pixels laid out blue, green, red, fourth byte are converted
    // as such; other masks are as rare with a profile as 15 and 16 bits.
    const bool standardMasks = (bitmap.RedMask == 0 || bitmap.RedMask == 0x00FF0000u) &&
                               (bitmap.GreenMask == 0 || bitmap.GreenMask == 0x0000FF00u) &&
                               (bitmap.BlueMask == 0 || bitmap.BlueMask == 0x000000FFu);
    // A zero mask is accepted along with the blue-green-red one.
    if (bits == 15 || bits == 16 || (bits == 32 && !standardMasks))
        return {nullptr, ProfileVerdict::NotApplied, "Pixelformat ohne Umrechnung"};
    if (greyPicture) {
        SrgbConversion grey = ConversionToSrgb(profile, PixelLayout::Grey, PixelLayout::Grey);
        if (grey.transform) ApplyCurve(bitmap, ToneCurve(*grey.transform));
        return grey;
    }
    SrgbConversion bgr = ConversionToSrgb(profile, PixelLayout::Bgr, PixelLayout::Bgr);
    // Both transforms are needed: four bytes for the table and 32-bit rows, three for 24-bit rows
    // and the transparent colour. If either cannot be made, the bitmap is left untouched and that
    // conversion is returned with its verdict.
    if (!bgr.transform) return bgr;
    SrgbConversion bgra = ConversionToSrgb(profile, PixelLayout::Bgra, PixelLayout::Bgra);
    if (!bgra.transform) return bgra;
    ApplyColour(bitmap, *bgra.transform, *bgr.transform);
    return bgr;
}

void ConvertRectToSrgb(TBitmap& target, const TRect& rect, const ColourTransform* colour) {
    if (!colour) return;
    for (int y = rect.Top; y < rect.Bottom; ++y) {
        // At three bytes per pixel the rectangle starts 3·Left bytes into the row, and only
        // rect.Width() pixels of each row are converted.
        std::uint8_t* row = target.ScanLine(y) + 3 * static_cast<std::size_t>(rect.Left);
        colour->Convert(row, row, static_cast<std::size_t>(rect.Width()));
    }
}

} // namespace platform
