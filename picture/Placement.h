// Where a picture's decoded rows go: each stored row is placed, scaled by
// nearest neighbour and turned or mirrored as the orientation (the EXIF
// numbering, 1 to 8) asks, straight into the target bitmap. Shared by the
// formats that decode row by row.
#pragma once

#include "Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

// Whether the orientation swaps width and height.
inline bool Transposes(int orientation) {
    return orientation >= 5;
}

// Where each stored row goes: the target is a set of lines (target rows, or
// target columns when the orientation transposes), each fed by one stored
// row, and along a line every pixel copies one stored column.
struct Placement {
    std::vector<int> lineRow;        // stored row feeding each line
    std::vector<int> pixelColumn;    // stored column of each pixel along a line
    std::vector<int> firstLineOfRow; // lines of stored row r: linesByRow[first[r] .. first[r+1])
    std::vector<int> linesByRow;
    std::uint8_t* origin = nullptr; // first pixel of line 0
    std::ptrdiff_t lineStep = 0;    // bytes from one line to the next
    std::ptrdiff_t pixelStep = 0;   // bytes from one pixel of a line to the next

    bool NeedsRow(int row) const {
        return firstLineOfRow[static_cast<std::size_t>(row)] !=
               firstLineOfRow[static_cast<std::size_t>(row) + 1];
    }
};

// Maps a stored picture of storedWidth x storedHeight, seen after
// `orientation`, onto `rect` of `target` (bytesPerPixel 1 or 3).
Placement PlaceInto(TBitmap& target, const TRect& rect, int storedWidth, int storedHeight,
                    int orientation, int bytesPerPixel);

// Copies stored row `row` (Bpp bytes a pixel) to every line it feeds.
template <int Bpp> void PlaceRow(const Placement& p, int row, const std::uint8_t* pixels) {
    const int first = p.firstLineOfRow[static_cast<std::size_t>(row)];
    const int last = p.firstLineOfRow[static_cast<std::size_t>(row) + 1];
    const std::uint8_t* written = nullptr;
    for (int i = first; i < last; ++i) {
        std::uint8_t* dst = p.origin + p.lineStep * p.linesByRow[static_cast<std::size_t>(i)];
        if (written && p.pixelStep == Bpp) {
            // A row repeated by enlarging: copy the finished line.
            std::memcpy(dst, written, p.pixelColumn.size() * Bpp);
            continue;
        }
        std::uint8_t* out = dst;
        for (int c : p.pixelColumn) {
            const std::uint8_t* src = pixels + static_cast<std::ptrdiff_t>(c) * Bpp;
            if constexpr (Bpp == 3) {
                out[0] = src[0];
                out[1] = src[1];
                out[2] = src[2];
            } else {
                out[0] = src[0];
            }
            out += p.pixelStep;
        }
        written = dst;
    }
}

} // namespace platform
