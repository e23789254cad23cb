/*
 * Decodes a PNG held in memory with libpng as a reference and checks the codec's decoded storage
 * against it. DecodeWithLibpng reads from the byte vector through a read callback, records header,
 * palette, gAMA and tRNS facts and then every row; any libpng error longjmps back, frees libpng's
 * structs and yields nullopt with the message. ExpectedGamma builds the 256-entry table the codec
 * should hold for a gAMA value. FirstDifference checks size, gamma table, planes, every pixel and
 * then the colour table, in that order, and describes the first mismatch.
 */
#include "LibpngReference.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <sstream>

namespace pngtest {

namespace {

// A read cursor over the caller's vector, which must outlive the decode.
struct Source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    // Reading past the end goes through png_error to OnError and ends the decode, so a file cut
    // short yields nullopt instead of a read beyond the vector.
    if (src->pos + count > src->bytes->size()) png_error(png, "read past end");
    std::memcpy(out, src->bytes->data() + src->pos, count);
    src->pos += count;
}

// libpng requires that an error handler not return; this one stores the message in the string
// registered as the error pointer and jumps back to the setjmp in DecodeWithLibpng.
void OnError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error) *error = message;
    png_longjmp(png, 1);
}

// Warnings are dropped, so only errors end a decode.
void OnWarning(png_structp, png_const_charp) {}

} // namespace

std::optional<ReferenceImage> DecodeWithLibpng(const std::vector<std::uint8_t>& file,
                                               std::string* error, bool expand) {
    std::string message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    ReferenceImage image;
    Source source{&file};
    std::vector<png_bytep> rowPointers;
    // Each later libpng error resumes here with 1, and message then holds the text OnError stored.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (error) *error = message;
        return std::nullopt;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    // Turns a CRC mismatch in any chunk, critical or ancillary, into an error that reaches
    // OnError.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    image.colourType = png_get_color_type(png, info);
    // Without expand, depths 1, 2 and 4 are unpacked to one byte a sample so rows can be indexed
    // by pixel; 16-bit samples stay two bytes.
    if (expand)
        png_set_expand(png);
    else if (image.bitDepth < 8)
        png_set_packing(png);
    png_fixed_point gamma;
    // Fixed point times 100000; for example, a file gamma of 0.45455 arrives as 45455.
    if (png_get_gAMA_fixed(png, info, &gamma)) image.gamma = static_cast<std::uint32_t>(gamma);
    png_colorp palette;
    int paletteCount;
    if (png_get_PLTE(png, info, &palette, &paletteCount))
        for (int i = 0; i < paletteCount; ++i)
            image.palette.insert(image.palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
    png_bytep transAlpha;
    int transCount;
    png_color_16p transColour;
    // For a palette picture, tRNS gives alpha per entry; otherwise it is one key colour, and for
    // grey the key's sample goes in [0].
    if (png_get_tRNS(png, info, &transAlpha, &transCount, &transColour)) {
        if (image.colourType == PNG_COLOR_TYPE_PALETTE)
            image.paletteAlpha.assign(transAlpha, transAlpha + transCount);
        else
            image.keySamples = std::array<std::uint16_t, 3>{
                image.colourType == PNG_COLOR_TYPE_GRAY ? transColour->gray : transColour->red,
                transColour->green, transColour->blue};
    }
    // Makes png_read_image return the full de-interlaced rows of an Adam7 file; it must come
    // before png_read_update_info.
    png_set_interlace_handling(png);
    // Refreshes info so that channels, bit depth and row bytes below reflect the transforms
    // requested above.
    png_read_update_info(png, info);
    image.channels = png_get_channels(png, info);
    // Expanding can raise the depth, for example 2-bit grey becomes 8, while colourType keeps the
    // file's value.
    if (expand) image.bitDepth = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    image.rows.assign(image.height, std::vector<std::uint8_t>(rowBytes));
    rowPointers.resize(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        rowPointers[y] = image.rows[y].data();
    png_read_image(png, rowPointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

// The display mapping a gAMA value gives, computed independently of the codec.
pngimage::TGammaTable ExpectedGamma(const std::optional<std::uint32_t>& gamma) {
    pngimage::TGammaTable t;
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<std::uint8_t>(i);
    // No gAMA, or a zero value, leaves the identity table.
    if (!gamma || *gamma == 0) return t;
    // For example, 100000 gives e = 1/2.2 ≈ 0.4545, and entry 128 becomes round((128/255)^0.4545 *
    // 255) = 186; 45455 gives an exponent near 1, which leaves the table close to the identity.
    const long double e = 1.0L / ((*gamma / 100000.0L) * 2.2L);
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<std::uint8_t>(i == 0 ? 0
                                                : std::nearbyint(std::pow(i / 255.0L, e) * 255.0L));
    return t;
}

namespace {
// Reads pixel x from a row packed at `bits` bits per pixel, most significant bits first; for
// example, with bits 2 and x 5 the value sits at bit 10, byte 1, shifted right by 8-2-2 = 4 and
// masked with 3.
unsigned StoredIndex(const std::uint8_t* row, std::uint32_t x, unsigned bits) {
    if (bits == 8) return row[x];
    const unsigned bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

} // namespace

// The first difference between the codec's storage and libpng's samples, or "".
std::string FirstDifference(const pngimage::TPNGObject& png, const ReferenceImage& ref) {
    std::ostringstream why;
    const pngimage::TChunkIHDR& h = png.HeaderChunk();
    if (h.Width != ref.width || h.Height != ref.height) return "size differs";
    const pngimage::TGammaTable g = ExpectedGamma(ref.gamma);
    // The codec's forward table must equal the expected one exactly before any colour is compared,
    // since the colour checks below pass the reference through g.
    if (png.GammaForward != g) return "gamma table differs";
    const bool deep = ref.bitDepth == 16;
    const unsigned bits = h.StoredBitsPerPixel();
    // Picks the byte of a channel at pixel x; for 16-bit rows it takes the high byte, or the low
    // byte when lowByte is set, since libpng stores them big-endian.
    auto sample = [&](std::uint32_t x, std::uint32_t y, int channel,
                      bool lowByte = false) -> unsigned {
        const std::uint8_t* row = ref.rows[y].data();
        const std::size_t i = (std::size_t(x) * ref.channels + channel) * (deep ? 2 : 1);
        return deep ? row[i + (lowByte ? 1 : 0)] : row[i];
    };
    // Colour types 4 and 6 carry alpha; the codec must have an alpha plane exactly then, and a
    // low-byte plane exactly for 16-bit files.
    const bool alpha = ref.colourType == 4 || ref.colourType == 6;
    if (alpha != (h.AlphaPlane() != nullptr) || deep != (h.LowBytePlane() != nullptr))
        return "planes differ";

    for (std::uint32_t y = 0; y < ref.height; ++y) {
        const std::uint8_t* out = h.PixelRow(y);
        for (std::uint32_t x = 0; x < ref.width; ++x) {
            unsigned expected[3], got[3], expectedLow[3] = {}, gotLow[3] = {};
            int n = 1;
            // Grey, palette and grey-with-alpha compare one value with the packed stored value;
            // for 2-bit grey the reference is multiplied by 5, so sample 3 must be stored as 15.
            switch (ref.colourType) {
            case 0:
            case 3:
            case 4:
                expected[0] = sample(x, y, 0);
                if (ref.colourType == 0 && ref.bitDepth == 2) expected[0] *= 5;
                got[0] = StoredIndex(out, x, bits);
                if (deep) expectedLow[0] = sample(x, y, 0, true), gotLow[0] = h.LowByteRow(y)[x];
                break;
            default: // 2, 6: blue, green, red through the gamma table
                n = 3;
                for (int c = 0; c < 3; ++c) {
                    // Stored byte 3x+c is checked against libpng's channel 2-c, so a pixel libpng
                    // gives as (10, 20, 30) must be stored as g[30], g[20], g[10].
                    expected[c] = g[sample(x, y, 2 - c)];
                    got[c] = out[3 * x + c];
                    if (deep)
                        expectedLow[c] = g[sample(x, y, 2 - c, true)],
                        gotLow[c] = h.LowByteRow(y)[3 * x + c];
                }
            }
            for (int c = 0; c < n; ++c)
                if (expected[c] != got[c] || expectedLow[c] != gotLow[c]) {
                    why << "pixel " << x << "," << y << " channel " << c << ": " << got[c] << "/"
                        << gotLow[c] << " instead of " << expected[c] << "/" << expectedLow[c];
                    return why.str();
                }
            if (alpha) {
                // Alpha is compared raw, with no gamma, and for 16-bit files only its high byte.
                const unsigned a = sample(x, y, ref.channels - 1);
                if (h.AlphaRow(y)[x] != a) {
                    why << "alpha " << x << "," << y << ": " << int(h.AlphaRow(y)[x])
                        << " instead of " << a;
                    return why.str();
                }
            }
        }
    }

    const auto& table = h.BitmapInfo.bmiColors;
    // For a palette, the count of used colours must equal the number of PLTE entries, and each
    // entry's channels must equal the gamma-mapped palette bytes.
    if (ref.colourType == 3) {
        const std::size_t n = ref.palette.size() / 3;
        if (h.BitmapInfo.bmiHeader.biClrUsed != n) return "used colour count differs";
        for (std::size_t i = 0; i < n; ++i)
            if (table[i].rgbRed != g[ref.palette[3 * i]] ||
                table[i].rgbGreen != g[ref.palette[3 * i + 1]] ||
                table[i].rgbBlue != g[ref.palette[3 * i + 2]])
                return "palette entry " + std::to_string(i) + " differs";
    } else if (ref.colourType == 0 || ref.colourType == 4) {
        // Grey expects a ramp of 2^bits entries; for example, with 4 bits there are 16 entries,
        // and entry i is g[17*i].
        const unsigned n = 1u << bits;
        if (h.BitmapInfo.bmiHeader.biClrUsed != n) return "used colour count differs";
        for (unsigned i = 0; i < n; ++i) {
            const std::uint8_t v = g[i * 255 / (n - 1)];
            if (table[i].rgbRed != v || table[i].rgbGreen != v || table[i].rgbBlue != v)
                return "grey ramp entry " + std::to_string(i) + " differs";
        }
    }
    // The empty string means no check found a difference.
    return "";
}

} // namespace pngtest
