// The conversion out of PNG through the whole picture, as varnelo-cli did it
// before the rows went straight into the writers: the PNG read into one
// bitmap in sRGB, then that bitmap written as BMP or JPEG. Usage:
// bench_png_whole SOURCE.png DEST.bmp|DEST.jpg
#include "convert/uConvert.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE.png DEST.bmp|DEST.jpg\n", argv[0]);
        return 2;
    }
    try {
        const std::string dest = argv[2];
        const auto bitmap = convert::LoadPngPicture(argv[1]);
        if (dest.size() >= 4 && dest.compare(dest.size() - 4, 4, ".bmp") == 0)
            convert::SaveBmpPicture(*bitmap, dest);
        else
            convert::SaveJpgPicture(*bitmap, dest);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
