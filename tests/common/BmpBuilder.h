// BMP files put together field by field, for tests and benchmarks that need
// malformed ones. Header only, so a benchmark can use it without the test
// framework.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// A BMP file put together field by field.
struct BmpLayout {
    std::uint32_t headerSize = 40;
    std::int32_t width = 2, height = 2;
    std::uint16_t planes = 1, bpp = 24;
    std::uint32_t compression = 0, sizeImage = 0, clrUsed = 0;
    std::vector<std::uint32_t> masks; // in the header from 52 bytes on, else after it
    std::vector<std::uint32_t> table; // 0x00RRGGBB
    Bytes data;
};

inline Bytes Build(const BmpLayout& s) {
    Bytes b = {'B', 'M'};
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, s.headerSize);
    if (s.headerSize == 12) {
        Put16(b, static_cast<std::uint32_t>(s.width));
        Put16(b, static_cast<std::uint32_t>(s.height));
        Put16(b, s.planes);
        Put16(b, s.bpp);
    } else {
        Bytes h;
        Put32(h, static_cast<std::uint32_t>(s.width));
        Put32(h, static_cast<std::uint32_t>(s.height));
        Put16(h, s.planes);
        Put16(h, s.bpp);
        Put32(h, s.compression);
        Put32(h, s.sizeImage);
        Put32(h, 2835);
        Put32(h, 2835);
        Put32(h, s.clrUsed);
        Put32(h, 0);
        if (s.headerSize >= 52)
            for (std::uint32_t m : s.masks)
                Put32(h, m);
        h.resize(std::min<std::uint32_t>(s.headerSize, 124) - 4);
        b.insert(b.end(), h.begin(), h.end());
        if (s.headerSize == 40)
            for (std::uint32_t m : s.masks)
                Put32(b, m);
    }
    for (std::uint32_t c : s.table) {
        if (s.headerSize == 12) {
            b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
        } else {
            Put32(b, c);
        }
    }
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

} // namespace testsupport
