/*
 * Builds the two fixed palettes once, on first use. It converts between palettes and colour
 * tables, which store the same colours in opposite channel order. It also picks the default table
 * for an indexed depth and finds the nearest table entry for a colour.
 */
#include "Palette.h"

#include <climits>

namespace platform {

const TLogPalette& HalftonePalette() {
    static const TLogPalette palette = [] {
        TLogPalette p(256);
        std::size_t i = 0;
        // An entry's index is r * 36 + g * 6 + b. Example: (1, 2, 3) is index 51, with colour (51,
        // 102, 153).
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p[i++] = {static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                              static_cast<std::uint8_t>(b * 51), 0};
        // The cube fills 216 entries, so this loop adds the last 40, with k from 0 to 39.
        for (int k = 0; i < 256; ++k) {
            // 8 greys inside each of the five gaps between cube greys.
            int gap = k / 8, step = k % 8 + 1;
            // Example: k = 0 gives 51 / 9 = 5, k = 7 gives 408 / 9 = 45, and k = 8 gives 51 + 5 =
            // 56.
            auto v = static_cast<std::uint8_t>(gap * 51 + step * 51 / 9);
            p[i++] = {v, v, v, 0};
        }
        return p;
    }();
    return palette;
}

const TLogPalette& StandardPalette16() {
    static const TLogPalette palette = [] {
        static constexpr std::uint8_t rgb[16][3] = {
            {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        TLogPalette p(16);
        for (std::size_t i = 0; i < 16; ++i)
            p[i] = {rgb[i][0], rgb[i][1], rgb[i][2], 0};
        return p;
    }();
    return palette;
}

std::vector<TRGBQuad> ColourTableOf(const TLogPalette& palette) {
    std::vector<TRGBQuad> table(palette.Count());
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {palette[i].peBlue, palette[i].peGreen, palette[i].peRed, 0};
    return table;
}

TLogPalette PaletteOf(std::span<const TRGBQuad> table) {
    TLogPalette palette(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        palette[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    return palette;
}

std::vector<TRGBQuad> DefaultColourTable(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
        return {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
    case 4:
        return ColourTableOf(StandardPalette16());
    case 8:
        return ColourTableOf(HalftonePalette());
    default:
        return {};
    }
}

unsigned NearestColourIndex(std::span<const TRGBQuad> table, std::uint8_t r, std::uint8_t g,
                            std::uint8_t b) {
    unsigned best = 0;
    // Starting at INT_MAX means the first entry is always taken. The strict comparison keeps the
    // first of equally near entries, and an exact match stops the search. The largest distance, 3
    // * 255 * 255 = 195075, fits in an int.
    int bestDistance = INT_MAX;
    for (std::size_t i = 0; i < table.size(); ++i) {
        int dr = table[i].rgbRed - r, dg = table[i].rgbGreen - g, db = table[i].rgbBlue - b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<unsigned>(i);
            if (d == 0) break;
        }
    }
    return best;
}

} // namespace platform
