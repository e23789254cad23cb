// Colours, logical palettes and colour tables: the platform's halftone
// palette and 16 standard colours, the default tables of indexed pictures,
// and the nearest-colour search that maps a colour into a table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// A colour as 0x00BBGGRR.
using TColor = std::uint32_t;

constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
}
constexpr std::uint8_t GetRValue(TColor c) {
    return static_cast<std::uint8_t>(c);
}
constexpr std::uint8_t GetGValue(TColor c) {
    return static_cast<std::uint8_t>(c >> 8);
}
constexpr std::uint8_t GetBValue(TColor c) {
    return static_cast<std::uint8_t>(c >> 16);
}

// One colour-table entry of a device-independent bitmap.
struct TRGBQuad {
    std::uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

constexpr TRGBQuad QuadOf(TColor c) {
    return {GetBValue(c), GetGValue(c), GetRValue(c), 0};
}
constexpr TColor ColorOf(const TRGBQuad& q) {
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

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
const TLogPalette& HalftonePalette();

// The 16 standard colours: black, the eight dark colours and light grey,
// grey, then the six bright colours and white (index 15).
const TLogPalette& StandardPalette16();

// A palette as a colour table, and back.
std::vector<TRGBQuad> ColourTableOf(const TLogPalette& palette);
TLogPalette PaletteOf(std::span<const TRGBQuad> table);

// The colour table a new picture of 1, 4 or 8 bits per pixel starts with:
// black and white, the 16 standard colours, the halftone palette. Empty for
// other depths.
std::vector<TRGBQuad> DefaultColourTable(int bitsPerPixel);

// The index of the entry nearest to (r, g, b) by squared distance; the first
// of equally near ones, so an exact colour finds its first entry. 0 for an
// empty table.
unsigned NearestColourIndex(std::span<const TRGBQuad> table, std::uint8_t r, std::uint8_t g,
                            std::uint8_t b);

} // namespace platform
