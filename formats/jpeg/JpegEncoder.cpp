#include "JpegEncoder.h"

#include "JpegLibrary.h"
#include "platform/Errors.h"
#include "platform/Memory.h"

#include <jerror.h>

#include <algorithm>

namespace platform {

namespace {

// A destination manager that collects the encoded bytes in a vector.
struct VectorDestination {
    jpeg_destination_mgr pub{};
    std::vector<std::uint8_t>* out = nullptr;

    static void Init(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
        self->out->resize(std::max<std::size_t>(self->out->capacity(), 65536));
        self->pub.next_output_byte = self->out->data();
        self->pub.free_in_buffer = self->out->size();
    }
    static boolean Empty(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
        std::size_t used = self->out->size();
        RequireBuffersFit({used * 2});
        self->out->resize(used * 2);
        self->pub.next_output_byte = self->out->data() + used;
        self->pub.free_in_buffer = self->out->size() - used;
        return TRUE;
    }
    static void Term(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
        self->out->resize(self->out->size() - self->pub.free_in_buffer);
    }
    VectorDestination(j_compress_ptr cinfo, std::vector<std::uint8_t>& target) : out(&target) {
        pub.init_destination = Init;
        pub.empty_output_buffer = Empty;
        pub.term_destination = Term;
        cinfo->dest = &pub;
    }
};

} // namespace

void RequireJpegEncodableSize(std::int64_t width, std::int64_t height) {
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) throw EJPEG(JERR_IMAGE_TOO_BIG);
}

std::vector<std::uint8_t> EncodeBitmapAsJpeg(const TBitmap& bmp, int quality, bool progressive) {
    std::vector<std::uint8_t> encoded;
    Compressor c;
    VectorDestination dest(&c.cinfo, encoded);
    c.cinfo.image_width = static_cast<JDIMENSION>(bmp.Width());
    c.cinfo.image_height = static_cast<JDIMENSION>(bmp.Height());
    c.cinfo.input_components = 3;
    // The bitmap's rows go in as they are stored, blue first.
    c.cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c.cinfo);
    c.cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c.cinfo, std::clamp(quality, 0, 100), TRUE);
    if (progressive) jpeg_simple_progression(&c.cinfo);
    jpeg_start_compress(&c.cinfo, TRUE);

    std::vector<std::uint8_t> converted;
    const bool direct = bmp.PixelFormat() == TPixelFormat::pf24bit;
    if (!direct) converted.resize(static_cast<std::size_t>(bmp.Width()) * 3);
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        const int y = static_cast<int>(c.cinfo.next_scanline);
        JSAMPROW row;
        if (direct) {
            row = const_cast<JSAMPROW>(bmp.ScanLine(y)); // libjpeg only reads it
        } else {
            bmp.ReadRowBGR(y, converted.data());
            row = converted.data();
        }
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    return encoded;
}

} // namespace platform
