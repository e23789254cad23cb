// The smooth resize of varnelo-cli: a JPEG picture brought to a size with a
// Lanczos-3 filter in place of nearest neighbour, so that fine textures do
// not turn to moiré and edges not to stairs.
#pragma once

namespace platform {
class TBitmap;
class THeifImage;
class TWebPImage;
class TJPEGImage;
} // namespace platform

namespace resize {

// Where the filter mixes the pixels: in linear light (as the light adds up,
// the default) or on the gamma-encoded values as they are stored.
enum class FilterLight { Linear, Gamma };

struct SmoothSettings {
    FilterLight light = FilterLight::Linear;
    // The scale libjpeg decodes at, in eighths (1 to 8); 0 chooses it
    // (DecodeEighths).
    int decodeEighths = 0;
    // A picture (JPEG, HEIF, AVIF, WebP) with a matrix-shaper profile is
    // filtered in its own linear light, and the profile's matrix and sRGB's
    // curve are applied to the filtered pixels only. True turns each decoded row into sRGB first,
    // as every other profile is: to compare the two.
    bool convertRowsFirst = false;
};

// Draws the picture of `jpeg` as it is meant to be seen (after its EXIF
// orientation) into the whole of `target`, a 24-bit bitmap of at least 1 x 1,
// reduced or enlarged with a separable Lanczos-3 filter. Grey files are
// filtered from their grey levels. Decodes the file row by row, so memory
// stays near the target's size. Raises the decoder's errors.
void SmoothDraw(const platform::TJPEGImage& jpeg, platform::TBitmap& target,
                const SmoothSettings& settings = {});

// The same for a HEIF photo, decoded whole by libheif and filtered row by
// row as it is handed on.
void SmoothDraw(const platform::THeifImage& heif, platform::TBitmap& target,
                const SmoothSettings& settings = {});

// The same for a WebP picture (after its EXIF orientation). A still picture
// is first reduced by libwebp while it decodes, to one and a half times the
// target like the JPEG path, unless decodeEighths is 8.
void SmoothDraw(const platform::TWebPImage& webp, platform::TBitmap& target,
                const SmoothSettings& settings = {});

// The scale SmoothDraw decodes at, in eighths: the smallest of 1, 2 and 4
// at which the picture's exact size (stored size times n / 8) is at least
// one and a quarter times the target's on both axes, else 8 (full size). All
// four sizes are of the stored picture and positive.
int DecodeEighths(int storedWidth, int storedHeight, int targetWidth, int targetHeight);

} // namespace resize
