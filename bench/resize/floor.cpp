// The library floor for the resize benchmark: the straightforward way with
// libjpeg and exactly the settings of the resize (float DCT, quality 90,
// progressive out when the source is): the whole picture decoded into one
// 24-bit buffer, sampled by nearest neighbour into the target, encoded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SOURCE DEST WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    int tw = std::atoi(argv[3]), th = std::atoi(argv[4]);

    jpeg_decompress_struct d;
    jpeg_error_mgr derr;
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    bool progressive = jpeg_has_multiple_scans(&d);
    d.dct_method = JDCT_FLOAT;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    const size_t sw = d.output_width, sh = d.output_height;
    // A portrait source swaps the requested size, so 3000×4000 asked at 800 600 is written
    // 600×800.
    if (sh > sw) std::swap(tw, th);
    std::vector<unsigned char> full(sw * sh * 3);
    while (d.output_scanline < sh) {
        // Rows are packed at sw*3 bytes with no padding; output_scanline is the row the next read
        // will fill.
        JSAMPROW row = &full[d.output_scanline * sw * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);

    std::vector<unsigned char> target(static_cast<size_t>(tw) * th * 3);
    for (int y = 0; y < th; ++y) {
        // Nearest neighbour by truncating division: with sh=4000 and th=800, target row 1 reads
        // source row 5.
        size_t sy = static_cast<size_t>(y) * sh / th;
        for (int x = 0; x < tw; ++x) {
            size_t sx = static_cast<size_t>(x) * sw / tw;
            std::memcpy(&target[(static_cast<size_t>(y) * tw + x) * 3], &full[(sy * sw + sx) * 3], 3);
        }
    }

    jpeg_compress_struct c;
    jpeg_error_mgr cerr;
    c.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // libjpeg allocates and grows `out` as it encodes; it is released with free after the file is
    // written.
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = tw;
    c.image_height = th;
    c.input_components = 3;
    // The target keeps the decoder's blue-green-red order, so it is encoded without reordering.
    c.in_color_space = JCS_EXT_BGR;
    // The defaults depend on in_color_space, so they must follow it, and they reset the DCT method
    // and tables, so the float DCT, quality and progression are set after them.
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c, 90, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &target[c.next_scanline * static_cast<size_t>(tw) * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    FILE* f = std::fopen(argv[2], "wb");
    // Any failure to open, write fully or close the destination gives exit status 1.
    if (!f || std::fwrite(out, 1, outSize, f) != outSize || std::fclose(f) != 0) return 1;
    std::free(out);
    return 0;
}
