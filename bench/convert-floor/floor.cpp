// The library floor for the conversions out of PNG: the straightforward way
// with libpng and libjpeg. libpng decodes the whole picture to 8-bit blue,
// green, red (palette and grey expanded, 16-bit samples cut to their high
// byte, Adam7 undone) into one buffer of bottom-up rows padded to four bytes,
// alpha laid over white, which is written as a 24-bit BMP or
// encoded as JPEG (float DCT, quality 90, 4:2:0), by the extension of DEST.
#include <png.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Source {
    const std::vector<unsigned char>* bytes;
    std::size_t pos = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    if (src->pos + count > src->bytes->size()) png_error(png, "read past end");
    std::memcpy(out, src->bytes->data() + src->pos, count);
    src->pos += count;
}

void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool WriteFile(const char* path, const unsigned char* data, std::size_t size) {
    FILE* f = std::fopen(path, "wb");
    return f && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE.png DEST.bmp|DEST.jpg\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 1;
    Source source{&file};
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (alpha) png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Rows as a BMP holds them: bottom-up, padded. Opaque pictures are
    // decoded straight into them; others as blue, green, red, alpha first
    // and then laid over white.
    const std::size_t stride = (w * 3 + 3) & ~std::size_t{3};
    std::vector<unsigned char> bgr(stride * h), bgra(alpha ? w * h * 4 : 0);
    std::vector<png_bytep> rows(h);
    for (std::size_t y = 0; y < h; ++y)
        rows[y] = alpha ? &bgra[y * w * 4] : &bgr[(h - 1 - y) * stride];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    if (alpha) {
        for (std::size_t y = 0; y < h; ++y) {
            const unsigned char* s = &bgra[y * w * 4];
            unsigned char* d = &bgr[(h - 1 - y) * stride];
            for (std::size_t x = 0; x < w; ++x, s += 4, d += 3) {
                const unsigned a = s[3];
                for (int k = 0; k < 3; ++k)
                    d[k] = static_cast<unsigned char>((s[k] * a + 255 * (256 - a)) >> 8);
            }
        }
    }

    const std::string dest = argv[2];
    if (dest.size() >= 4 && dest.compare(dest.size() - 4, 4, ".bmp") == 0) {
        unsigned char header[54] = {'B', 'M'};
        Put32(header + 2, static_cast<std::uint32_t>(54 + bgr.size()));
        Put32(header + 10, 54);
        Put32(header + 14, 40);
        Put32(header + 18, static_cast<std::uint32_t>(w));
        Put32(header + 22, static_cast<std::uint32_t>(h));
        header[26] = 1;
        header[28] = 24;
        Put32(header + 34, static_cast<std::uint32_t>(bgr.size()));
        FILE* f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(header, 1, 54, f) != 54 || std::fwrite(bgr.data(), 1, bgr.size(), f) != bgr.size() ||
            std::fclose(f) != 0)
            return 1;
        return 0;
    }

    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &bgr[(h - 1 - c.next_scanline) * stride];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const bool ok = WriteFile(argv[2], out, outSize);
    std::free(out);
    return ok ? 0 : 1;
}
