// Decoding a JPEG file row by row over libjpeg.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

class ColourTransform;

// More scans than any photo has; a file with more is refused, as each scan
// over a large frame costs a full pass over its coefficients.
inline constexpr int kMaxJpegScans = 500;

enum class RowFormat { Bgr, GreyIndex };

struct RowConsumer {
    // Whether stored row `row` is used; rows that are not may be skipped.
    std::function<bool(int row)> needs;
    // For grey files: the library's grey map, before the first row.
    std::function<void(const std::uint8_t* map, int count)> onGreyMap;
    // A used row, in BGR or, for grey files with RowFormat::GreyIndex, as
    // indices into the grey map.
    std::function<void(int row, const std::uint8_t* pixels)> sink;
    // The stored columns used, ascending, when not all are: a CMYK file's
    // profile then turns only these (the others are handed on unset).
    const std::vector<int>* columns = nullptr;
};

// Decodes `data` to its end and finishes the decompressor, so a fatal error
// after the last row still raises EJPEG. With `allowSkip`, rows nobody
// needs may be skipped where the library can do that safely. `colour`, when
// given, turns the pixels into sRGB before they are handed on: a colour
// file's rows (Bgr to Bgr), a CMYK file's samples (Cmyk or CmykInverted, as
// the file stores them, to Bgr) or a grey file's map (Grey to Grey).
// True when the file ended before the picture did (its rest decodes grey).
bool DecodeRows(const std::vector<std::uint8_t>& data, RowFormat format, bool allowSkip,
                const RowConsumer& consumer, const ColourTransform* colour = nullptr);

// What a scaled decoding hands on: the decoded size and the samples a pixel
// (1 for grey files, their own grey levels; 3 otherwise, blue, green, red)
// before the first row, then every row in order.
struct ScaledRowConsumer {
    std::function<void(int width, int height, int channels)> onStart;
    std::function<void(int row, const std::uint8_t* pixels)> sink;
};

// Decodes every row of `data` at eighths/8 (1 to 8) of its stored size, as
// libjpeg's scaled inverse DCT gives it, with the same refusals, limits and
// errors as DecodeRows.
// `colour` as for DecodeRows; a grey file's rows go Grey to Grey. True when
// the file ended before the picture did.
bool DecodeScaledRows(const std::vector<std::uint8_t>& data, int eighths,
                      const ScaledRowConsumer& consumer, const ColourTransform* colour = nullptr);

} // namespace platform
