// The reference: libpng decodes the same file from memory to 8 bits per
// sample (16-bit samples stripped to their high byte, palette expanded,
// alpha kept), CRC checks on. Prints the decoding time in seconds.
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Read cursor over the file already in memory. `pos` is the next unread byte; the bytes belong to
// main.
struct Source {
    const std::vector<unsigned char>* bytes;
    std::size_t pos = 0;
};

// libpng's read callback. A request past the end raises png_error, which jumps back to the setjmp
// in main, so nothing beyond the vector is read.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    if (src->pos + count > src->bytes->size()) png_error(png, "read past end");
    std::memcpy(out, src->bytes->data() + src->pos, count);
    src->pos += count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file.png\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    // The file was read before the clock starts, so only libpng setup and decoding are timed.
    const auto start = std::chrono::steady_clock::now();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
    // Every libpng error lands here; the structures are freed and the program exits with 1.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    Source source{&bytes};
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    // Lets png_read_image undo Adam7, so every row comes out complete.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Taken after png_read_update_info, so it reflects the transforms set above.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    pixels.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Read after the clock stops, so the decoded pixels are used without being timed.
    volatile unsigned char sink = pixels[0];
    (void)sink;
    std::printf("%.6f\n", took.count());
}
