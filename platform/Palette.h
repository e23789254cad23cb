// Logical palettes as small value classes, and the platform's halftone
// palette, the provisional colours of an indexed picture before its own
// palette arrives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct TPaletteEntry {
    std::uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
    friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

// Up to 256 entries; growing adds black entries, shrinking keeps the first ones.
class TLogPalette {
public:
    TLogPalette() = default;
    explicit TLogPalette(std::size_t count) : entries_(count) {}

    std::size_t Count() const { return entries_.size(); }
    void Resize(std::size_t count) { entries_.resize(count); }

    TPaletteEntry& operator[](std::size_t i) { return entries_[i]; }
    const TPaletteEntry& operator[](std::size_t i) const { return entries_[i]; }

    const std::vector<TPaletteEntry>& Entries() const { return entries_; }
    friend bool operator==(const TLogPalette&, const TLogPalette&) = default;

private:
    std::vector<TPaletteEntry> entries_;
};

// 256 entries: the 6 x 6 x 6 colour cube (red slowest, steps of 51) followed by
// 40 greys between the cube's grey steps. Built once; a constant afterwards.
inline const TLogPalette& HalftonePalette() {
    static const TLogPalette palette = [] {
        TLogPalette p(256);
        std::size_t i = 0;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p[i++] = {static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                              static_cast<std::uint8_t>(b * 51), 0};
        for (int k = 0; i < 256; ++k) {
            // 8 greys inside each of the five gaps between cube greys.
            int gap = k / 8, step = k % 8 + 1;
            auto v = static_cast<std::uint8_t>(gap * 51 + step * 51 / 9);
            p[i++] = {v, v, v, 0};
        }
        return p;
    }();
    return palette;
}

} // namespace platform
