// Saving a truecolour picture as PNG with the codec's default settings: the
// pixels of a 24-bit BMP (read plainly) handed to TPNGObject as a bitmap,
// saved to a file. The process is timed as a whole.
#include "Bmp24.h"

#include "formats/png/pngimage.h"
#include "picture/Bitmap.h"

#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE.bmp DEST.png\n", argv[0]);
        return 2;
    }
    try {
        const Bmp24 source = ReadBmp24(argv[1]);
        platform::TBitmap bitmap;
        bitmap.SetPixelFormat(platform::TPixelFormat::pf24bit);
        bitmap.SetSize(source.width, source.height);
        for (int y = 0; y < source.height; ++y)
            std::memcpy(bitmap.ScanLine(y),
                        &source.rows[std::size_t(source.height - 1 - y) * source.stride],
                        std::size_t(source.width) * 3);
        pngimage::TPNGObject png;
        png.Assign(bitmap);
        png.SaveToFile(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
