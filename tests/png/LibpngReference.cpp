/*
 * Decodes a PNG held in memory with libpng into a ReferenceImage of header values, gamma, palette
 * and de-interlaced rows, for comparison with another decoder. libpng reads through
 * ReadFromMemory. Any libpng error longjmps back to DecodeWithLibpng, which then frees libpng's
 * structures and returns nothing.
 */
#include "LibpngReference.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace pngtest {

namespace {

struct Source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    // Reading past the end is made a libpng error, so a truncated file fails instead of reading
    // beyond the vector.
    if (src->pos + count > src->bytes->size()) png_error(png, "read past end");
    std::memcpy(out, src->bytes->data() + src->pos, count);
    src->pos += count;
}

void OnError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error) *error = message;
    // Keeps the message for the caller and jumps back to the setjmp in DecodeWithLibpng.
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

} // namespace

std::optional<ReferenceImage> DecodeWithLibpng(const std::vector<std::uint8_t>& file, std::string* error) {
    std::string message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    ReferenceImage image;
    Source source{&file};
    std::vector<png_bytep> rowPointers;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (error) *error = message;
        return std::nullopt;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    image.colourType = png_get_color_type(png, info);
    // Expands samples of fewer than 8 bits to one byte each.
    if (image.bitDepth < 8) png_set_packing(png);
    png_fixed_point gamma;
    if (png_get_gAMA_fixed(png, info, &gamma)) image.gamma = static_cast<std::uint32_t>(gamma);
    png_colorp palette;
    int paletteCount;
    if (png_get_PLTE(png, info, &palette, &paletteCount))
        for (int i = 0; i < paletteCount; ++i)
            image.palette.insert(image.palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
    // Rows then come out de-interlaced. png_read_update_info makes the channel count and row bytes
    // reflect these settings.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.channels = png_get_channels(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    image.rows.assign(image.height, std::vector<std::uint8_t>(rowBytes));
    rowPointers.resize(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) rowPointers[y] = image.rows[y].data();
    png_read_image(png, rowPointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

} // namespace pngtest
