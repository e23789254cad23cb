// Internal to png/: the row arithmetic that reading and writing the image
// data share (row sizes, filter steps, the Paeth predictor and the Adam7
// passes), kept in one place so the two sides cannot drift apart.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace pngimage::rows {

// Bits one pixel takes in the pixel storage: 2-bit samples are widened to 4,
// 16-bit ones keep their high byte. 0 for combinations without a row store.
constexpr unsigned StoredBits(unsigned colourType, unsigned bitDepth) {
    switch (colourType) {
    case 0:
    case 3:
        if (bitDepth == 1 || bitDepth == 4 || bitDepth == 8) return bitDepth;
        if (bitDepth == 2) return 4;
        return colourType == 0 && bitDepth == 16 ? 8 : 0;
    case 4:
        return bitDepth == 8 || bitDepth == 16 ? 8 : 0;
    case 2:
    case 6:
        return bitDepth == 8 || bitDepth == 16 ? 24 : 0;
    default:
        return 0;
    }
}

// Bytes of one stored row of `width` pixels of `bits` each, padded to a
// multiple of four bytes as the platform's bitmaps are.
constexpr std::uint64_t StoredRowStride(unsigned bits, std::uint64_t width) {
    return ((bits * width + 31) & ~std::uint64_t{31}) / 8;
}

// Bytes of one row of w pixels in the file, without the filter-type byte.
constexpr std::uint64_t RowByteCount(unsigned colourType, unsigned bitDepth, std::uint64_t w) {
    const std::uint64_t d = bitDepth;
    switch (colourType) {
    case 0:
    case 3:
        return (w * d + 7) / 8;
    case 2:
        return w * d * 3 / 8;
    case 4:
        return w * d * 2 / 8;
    case 6:
        return w * d * 4 / 8;
    default:
        return 0;
    }
}

// Bytes of one whole pixel, the distance the row filters look back; at
// least 1 for the packed depths.
constexpr unsigned PixelStep(unsigned colourType, unsigned bitDepth) {
    switch (colourType) {
    case 0:
        return bitDepth == 16 ? 2 : 1;
    case 3:
        return 1;
    case 2:
        return bitDepth * 3 / 8;
    case 4:
        return bitDepth * 2 / 8;
    case 6:
        return bitDepth * 4 / 8;
    default:
        return 0;
    }
}

// The Paeth predictor of left a, up b and upper-left c, ties going to a,
// then b. Written without branches on the data: the reader runs it on
// every byte of a Paeth row.
inline std::uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int ab = pb < pa ? b : a;
    const int m = pb < pa ? pb : pa;
    return static_cast<std::uint8_t>(pc < m ? c : ab);
}

// One pass of Adam7: the picture rows and columns it holds.
struct Adam7Pass {
    std::uint32_t firstRow, firstColumn, rowStep, columnStep;

    // Pixels of the pass in one row of a picture `width` wide (0: none).
    constexpr std::uint32_t Width(std::uint32_t width) const {
        return firstColumn >= width ? 0 : (width - firstColumn + columnStep - 1) / columnStep;
    }
    // Whether the pass holds any pixel of a width x height picture.
    constexpr bool HasPixels(std::uint32_t width, std::uint32_t height) const {
        return firstColumn < width && firstRow < height;
    }
};

inline constexpr Adam7Pass kAdam7Passes[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4},
                                              {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2},
                                              {1, 0, 2, 1}};

// Bytes of the whole image data inflated: every row of the picture, or of
// each Adam7 pass, with its filter-type byte.
constexpr std::uint64_t ImageDataSize(unsigned colourType, unsigned bitDepth, std::uint32_t width,
                                      std::uint32_t height, bool adam7) {
    if (!adam7) return std::uint64_t{height} * (RowByteCount(colourType, bitDepth, width) + 1);
    std::uint64_t total = 0;
    for (const Adam7Pass& pass : kAdam7Passes)
        if (pass.HasPixels(width, height))
            total += std::uint64_t{(height - pass.firstRow + pass.rowStep - 1) / pass.rowStep} *
                     (RowByteCount(colourType, bitDepth, pass.Width(width)) + 1);
    return total;
}

} // namespace pngimage::rows
