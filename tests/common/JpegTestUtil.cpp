/*
 * Wraps libjpeg for tests: two decoders turn a JPEG held in memory into RGB plus header facts, a
 * compressor writes packed samples into a memory buffer, and helpers make a gradient test picture
 * and the quantisation tables libjpeg derives from a quality. Both decoders share one error setup:
 * an ErrorJump whose error_exit longjmps back to a setjmp point, where the decompressor is
 * destroyed and a runtime_error is thrown. EncodeJpeg builds on CompressJpeg through a configure
 * callback that runs after jpeg_set_defaults. ExpectedQuantTables gives the tables a file encoded
 * at a quality should carry, to set beside DecodedJpeg::quantTables.
 */
#include "JpegTestUtil.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace testsupport {

namespace {
// libjpeg passes error_exit only the cinfo, whose err points at pub; keeping pub as the first
// member lets JumpOut cast that pointer back to the whole struct to reach the jump buffer.
struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};
// Replaces libjpeg's error_exit: it never returns into libjpeg but resumes at the decoder's setjmp
// with value 1, so the decoder takes its cleanup branch.
void JumpOut(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1); }
} // namespace

DecodedJpeg DecodeJpeg(const std::vector<std::uint8_t>& bytes) {
    DecodedJpeg out;
    jpeg_decompress_struct ci;
    ErrorJump err;
    // jpeg_std_error fills in every default handler, so the two assignments after it must follow
    // it or they would be overwritten.
    ci.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOut;
    err.pub.output_message = [](j_common_ptr) {}; // warnings are counted instead
    // Returns 0 on this first call and 1 when JumpOut comes back here after a libjpeg error
    // anywhere later in the function.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&ci);
        throw std::runtime_error("libjpeg could not decode the file");
    }
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // Markers reach marker_list only when they are saved before jpeg_read_header; the 0xFFFF limit
    // keeps each APP1 and COM segment whole, though only their presence is read below.
    jpeg_save_markers(&ci, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&ci, JPEG_COM, 0xFFFF);
    jpeg_read_header(&ci, TRUE);
    out.width = static_cast<int>(ci.image_width);
    out.height = static_cast<int>(ci.image_height);
    out.components = ci.num_components;
    out.progressive = jpeg_has_multiple_scans(&ci);
    out.jfif = ci.saw_JFIF_marker;
    out.jfifMajor = ci.JFIF_major_version;
    out.jfifMinor = ci.JFIF_minor_version;
    out.densityUnit = ci.density_unit;
    out.xDensity = ci.X_density;
    out.yDensity = ci.Y_density;
    for (int i = 0; i < ci.num_components; ++i) {
        out.hSamp.push_back(ci.comp_info[i].h_samp_factor);
        out.vSamp.push_back(ci.comp_info[i].v_samp_factor);
        out.componentIds.push_back(ci.comp_info[i].component_id);
    }
    for (auto m = ci.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1) out.hasApp1 = true;
        if (m->marker == JPEG_COM) out.hasCom = true;
    }
    // After the header, only the slots the file defined are non-null, so quantTables holds one
    // 64-entry vector per table in use, in slot order; a file with a luminance and a chrominance
    // table gives two.
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        if (!ci.quant_tbl_ptrs[t]) continue;
        out.quantTables.emplace_back(ci.quant_tbl_ptrs[t]->quantval, ci.quant_tbl_ptrs[t]->quantval + DCTSIZE2);
    }
    // Must be set between jpeg_read_header and jpeg_start_decompress; it asks libjpeg for three
    // bytes a pixel, matching the size given to rgb below.
    ci.out_color_space = JCS_RGB;
    jpeg_start_decompress(&ci);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    while (ci.output_scanline < ci.output_height) {
        // Each scanline is written straight into its place in rgb; for example, scanline 2 of a
        // 10-pixel-wide picture starts at byte 2*10*3 = 60.
        JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(ci.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&ci, &row, 1);
    }
    jpeg_finish_decompress(&ci);
    // Counts the warnings silenced above, such as those for data that ends early.
    out.warnings = err.pub.num_warnings;
    jpeg_destroy_decompress(&ci);
    return out;
}

DecodedJpeg DecodeJpegAsProgram(const std::vector<std::uint8_t>& bytes) {
    DecodedJpeg out;
    std::vector<JSAMPLE> indices; // before setjmp: a jump out skips no destructor
    jpeg_decompress_struct ci;
    ErrorJump err;
    ci.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOut;
    err.pub.output_message = [](j_common_ptr) {}; // a file cut short warns
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&ci);
        throw std::runtime_error("libjpeg could not decode the file");
    }
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&ci, TRUE);
    out.components = ci.num_components;
    // Any other count, such as 4, returns early with only components set; width, height and rgb
    // stay empty.
    if (ci.num_components != 1 && ci.num_components != 3) {
        jpeg_destroy_decompress(&ci);
        return out;
    }
    // These settings take effect only when set before jpeg_start_decompress.
    ci.dct_method = JDCT_FLOAT;
    ci.do_fancy_upsampling = TRUE;
    ci.do_block_smoothing = TRUE;
    const bool grey = ci.num_components == 1;
    if (grey) {
        ci.out_color_space = JCS_GRAYSCALE;
        // With quantisation on, jpeg_read_scanlines yields colormap indices rather than grey
        // levels; each row goes into indices first, and the loop below maps every index through
        // colormap[0] into all three RGB channels.
        ci.quantize_colors = TRUE;
        ci.desired_number_of_colors = 236;
    } else {
        ci.out_color_space = JCS_RGB;
    }
    jpeg_start_decompress(&ci);
    // The output size is known only after jpeg_start_decompress.
    out.width = static_cast<int>(ci.output_width);
    out.height = static_cast<int>(ci.output_height);
    const std::size_t width = ci.output_width;
    out.rgb.resize(width * ci.output_height * 3);
    indices.resize(width);
    while (ci.output_scanline < ci.output_height) {
        std::uint8_t* rgb = out.rgb.data() + ci.output_scanline * width * 3;
        JSAMPROW row = grey ? indices.data() : rgb;
        jpeg_read_scanlines(&ci, &row, 1);
        if (grey)
            for (std::size_t x = 0; x < width; ++x)
                rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = ci.colormap[0][indices[x]];
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    return out;
}

// jpeg_mem_dest allocates buffer and grows it as needed; after jpeg_finish_compress, buffer and
// size describe the whole file, which is copied into out before the buffer is released with free.
std::vector<std::uint8_t> CompressJpeg(int width, int height, int components, int colorSpace,
                                       const std::vector<std::uint8_t>& samples,
                                       const std::function<void(jpeg_compress_struct&)>& configure) {
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&ci, &buffer, &size);
    ci.image_width = static_cast<JDIMENSION>(width);
    ci.image_height = static_cast<JDIMENSION>(height);
    ci.input_components = components;
    ci.in_color_space = static_cast<J_COLOR_SPACE>(colorSpace);
    // Reads in_color_space and input_components to choose its defaults, so these must be set
    // first.
    jpeg_set_defaults(&ci);
    if (configure) configure(ci);
    jpeg_start_compress(&ci, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * components;
    while (ci.next_scanline < ci.image_height) {
        // samples must hold height * rowBytes bytes; the const_cast only fits libjpeg's non-const
        // row type, and jpeg_write_scanlines reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + ci.next_scanline * rowBytes);
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&ci);
    std::free(buffer);
    return out;
}

std::vector<std::uint8_t> EncodeJpeg(int width, int height, const std::vector<std::uint8_t>& rgb,
                                     int quality, bool progressive, bool grey) {
    // TRUE forces baseline-compatible tables, which limits every quantiser entry to 1..255.
    auto settings = [&](jpeg_compress_struct& ci) {
        jpeg_set_quality(&ci, quality, TRUE);
        if (progressive) jpeg_simple_progression(&ci);
    };
    if (!grey) return CompressJpeg(width, height, 3, JCS_RGB, rgb, settings);
    // A grey file keeps only each pixel's red byte; for example, pixel (200, 10, 10) gives 200.
    std::vector<std::uint8_t> red(rgb.size() / 3);
    for (std::size_t i = 0; i < red.size(); ++i) red[i] = rgb[3 * i];
    return CompressJpeg(width, height, 1, JCS_GRAYSCALE, red, settings);
}

std::vector<std::uint8_t> TestPattern(int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // Red rises from 0 on the left to 255 on the right, green from top to bottom, and blue
            // alternates 200 and 40 in 8x8 squares; max(1, …) avoids dividing by zero, so a width
            // of 1 gives a red of 0.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) ? 200 : 40);
        }
    return rgb;
}

// Never compresses anything, so it needs no destination; it only runs jpeg_set_defaults and
// jpeg_set_quality and reads slots 0 and 1, the luminance and chrominance tables.
std::vector<std::vector<std::uint16_t>> ExpectedQuantTables(int quality) {
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    ci.in_color_space = JCS_RGB;
    ci.input_components = 3;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, quality, TRUE);
    std::vector<std::vector<std::uint16_t>> tables;
    for (int t = 0; t < 2; ++t)
        tables.emplace_back(ci.quant_tbl_ptrs[t]->quantval, ci.quant_tbl_ptrs[t]->quantval + DCTSIZE2);
    jpeg_destroy_compress(&ci);
    return tables;
}

} // namespace testsupport
