// The library floor for the conversions out of PNG: the leanest honest use
// of libpng and libjpeg for the result varnelo-cli writes, its durability
// included. libpng reads the file through stdio and decodes to 8-bit blue,
// green, red (grey expanded, 16-bit samples cut to their high byte, Adam7
// undone); alpha is laid over white as the program does, a row at a time
// while the row is in the cache. A BMP (24-bit, or 8-bit with the palette
// of an opaque palette picture; bottom-up rows padded to four bytes) is
// decoded straight into its rows and written with one call; a JPEG (float DCT, quality 90, 4:2:0)
// is encoded a row at a time as libpng gives them, without a whole picture in memory, unless Adam7
// needs one. The file is then flushed to disk (fdatasync), as the program
// flushes every file before it counts as written.
#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Blue, green, red, alpha over white into blue, green, red.
void OverWhite(unsigned char* out, const unsigned char* in, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
        const unsigned a = in[3], rest = 255 * (255 - a) + 255;
        out[0] = static_cast<unsigned char>((in[0] * a + rest) >> 8);
        out[1] = static_cast<unsigned char>((in[1] * a + rest) >> 8);
        out[2] = static_cast<unsigned char>((in[2] * a + rest) >> 8);
    }
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes and closes `fd`; false when either fails.
bool SyncAndClose(int fd) {
    const bool synced = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE.png DEST.bmp|DEST.jpg\n", argv[0]);
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, in);
    png_read_info(png, info);
    const std::string dest = argv[2];
    const bool bmp = dest.size() >= 4 && dest.compare(dest.size() - 4, 4, ".bmp") == 0;
    // An opaque palette picture stays one as a BMP, as the program writes it:
    // 8-bit indices and the palette.
    png_colorp palette = nullptr;
    int colours = 0;
    const bool indexed = bmp && png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                         !png_get_valid(png, info, PNG_INFO_tRNS) &&
                         png_get_PLTE(png, info, &palette, &colours) != 0;
    bool alpha = false;
    if (indexed) {
        png_set_packing(png);
    } else {
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        if (alpha) png_set_tRNS_to_alpha(png);
    }
    const bool interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    const std::size_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);

    // Whole pictures only where they are needed: a BMP's bottom-up rows, and
    // Adam7's passes. With alpha the whole picture waits in four channels.
    const std::size_t pixel = indexed ? 1 : 3;
    const std::size_t stride = bmp ? (w * pixel + 3) & ~std::size_t{3} : w * 3;
    const bool whole = bmp || interlaced;
    std::vector<unsigned char> bgr(stride * (whole ? h : 1));
    std::vector<unsigned char> bgra(alpha ? w * 4 * (interlaced ? h : 1) : 0);
    // Row `y` from the top as the result holds it.
    auto outRow = [&](std::size_t y) { return &bgr[whole ? (bmp ? h - 1 - y : y) * stride : 0]; };
    if (interlaced) {
        std::vector<png_bytep> rows(h);
        for (std::size_t y = 0; y < h; ++y)
            rows[y] = alpha ? &bgra[y * w * 4] : outRow(y);
        png_read_image(png, rows.data());
        if (alpha)
            for (std::size_t y = 0; y < h; ++y)
                OverWhite(outRow(y), &bgra[y * w * 4], w);
    }

    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    // The next row from the top, decoded (a no-op once the picture is whole).
    auto nextRow = [&](std::size_t y) {
        unsigned char* row = outRow(y);
        if (interlaced) return row;
        if (alpha) {
            png_read_row(png, bgra.data(), nullptr);
            OverWhite(row, bgra.data(), w);
        } else {
            png_read_row(png, row, nullptr);
        }
        return row;
    };

    if (bmp) {
        for (std::size_t y = 0; y < h; ++y)
            nextRow(y);
        png_read_end(png, nullptr);
        unsigned char header[54 + 4 * 256] = {'B', 'M'};
        const std::size_t headerSize = 54 + 4 * static_cast<std::size_t>(colours);
        Put32(header + 2, static_cast<std::uint32_t>(headerSize + bgr.size()));
        Put32(header + 10, static_cast<std::uint32_t>(headerSize));
        Put32(header + 14, 40);
        Put32(header + 18, static_cast<std::uint32_t>(w));
        Put32(header + 22, static_cast<std::uint32_t>(h));
        header[26] = 1;
        header[28] = indexed ? 8 : 24;
        Put32(header + 34, static_cast<std::uint32_t>(bgr.size()));
        Put32(header + 46, static_cast<std::uint32_t>(colours));
        for (int i = 0; i < colours; ++i) {
            unsigned char* entry = header + 54 + 4 * i;
            entry[0] = palette[i].blue, entry[1] = palette[i].green, entry[2] = palette[i].red;
        }
        iovec parts[2] = {{header, headerSize}, {bgr.data(), bgr.size()}};
        const ssize_t expected = static_cast<ssize_t>(headerSize + bgr.size());
        const bool ok = ::writev(fd, parts, 2) == expected;
        return ok && SyncAndClose(fd) ? 0 : 1;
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
    for (std::size_t y = 0; y < h; ++y) {
        JSAMPROW row = nextRow(y);
        jpeg_write_scanlines(&c, &row, 1);
    }
    png_read_end(png, nullptr);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const bool ok = WriteAll(fd, out, outSize);
    std::free(out);
    return ok && SyncAndClose(fd) ? 0 : 1;
}
