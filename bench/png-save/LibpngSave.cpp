// The floor for writing PNG: libpng at zlib level 7, default strategy, the
// Sub filter on every row, as the codec writes. The source is a 24-bit BMP
// (read plainly) or a JPEG (decoded by libjpeg with the float DCT, as the
// conversion does), so the same program is the floor of saving alone and of
// BMP->PNG and JPEG->PNG.
#include "Bmp24.h"

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <exception>
#include <string>

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Top row first, blue, green, red, rows `stride` bytes apart.
struct Picture {
    int width = 0, height = 0;
    std::size_t stride = 0;
    std::vector<unsigned char> pixels;
    const unsigned char* Row(int y) const { return &pixels[std::size_t(y) * stride]; }
};

Picture FromBmp(const char* path) {
    Bmp24 bmp = ReadBmp24(path);
    Picture p{bmp.width, bmp.height, bmp.stride, {}};
    p.pixels.resize(bmp.rows.size());
    for (int y = 0; y < bmp.height; ++y)
        std::memcpy(&p.pixels[std::size_t(y) * p.stride],
                    &bmp.rows[std::size_t(bmp.height - 1 - y) * bmp.stride], bmp.stride);
    return p;
}

Picture FromJpeg(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) throw std::runtime_error("cannot open the source");
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_FLOAT;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    Picture p{int(d.output_width), int(d.output_height), std::size_t(d.output_width) * 3, {}};
    p.pixels.resize(p.stride * std::size_t(p.height));
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &p.pixels[std::size_t(d.output_scanline) * p.stride];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return p;
}

void WritePng(const Picture& p, const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) throw std::runtime_error("cannot create the destination");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("libpng write failed");
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 7);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < p.height; ++y)
        png_write_row(png, const_cast<png_bytep>(p.Row(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) throw std::runtime_error("write failed");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE.bmp|SOURCE.jpg DEST.png\n", argv[0]);
        return 2;
    }
    try {
        const std::string source = argv[1];
        WritePng(EndsWith(source, ".bmp") ? FromBmp(argv[1]) : FromJpeg(argv[1]), argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
