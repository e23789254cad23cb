// The pixel block of an uncompressed 24-bit BMP, read plainly with stdio so
// both savers start from the same bytes at the same cost: rows bottom-up,
// blue, green, red, padded to 4 bytes, as the bitmap stores them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

struct Bmp24 {
    int width = 0, height = 0;
    std::size_t stride = 0;
    std::vector<unsigned char> rows; // bottom row first
};

inline Bmp24 ReadBmp24(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) throw std::runtime_error("cannot open the source");
    unsigned char h[54];
    if (std::fread(h, 1, sizeof h, f) != sizeof h || h[0] != 'B' || h[1] != 'M') {
        std::fclose(f);
        throw std::runtime_error("not a BMP file");
    }
    auto le32 = [&](int at) {
        return std::uint32_t(h[at]) | std::uint32_t(h[at + 1]) << 8 |
               std::uint32_t(h[at + 2]) << 16 | std::uint32_t(h[at + 3]) << 24;
    };
    Bmp24 bmp;
    bmp.width = int(le32(18));
    bmp.height = int(le32(22));
    if (h[28] != 24 || le32(30) != 0 || bmp.width <= 0 || bmp.height <= 0) {
        std::fclose(f);
        throw std::runtime_error("only uncompressed bottom-up 24-bit BMP files");
    }
    bmp.stride = (std::size_t(bmp.width) * 3 + 3) & ~std::size_t(3);
    bmp.rows.resize(bmp.stride * std::size_t(bmp.height));
    const bool ok = std::fseek(f, long(le32(10)), SEEK_SET) == 0 &&
                    std::fread(bmp.rows.data(), 1, bmp.rows.size(), f) == bmp.rows.size();
    std::fclose(f);
    if (!ok) throw std::runtime_error("short BMP file");
    return bmp;
}
