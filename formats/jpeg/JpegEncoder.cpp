/*
 * Encodes bitmaps as baseline or progressive JPEG with libjpeg, either whole into a byte vector or
 * band by band into a stream. Both paths share StartCompress for the settings and WriteRows for
 * feeding rows, turning any bitmap that is not 24-bit into BGR rows first. Each path installs its
 * own destination manager on the compressor before compression starts, because libjpeg calls its
 * Init from jpeg_start_compress. A TJpegRowEncoder starts compressing when constructed, takes
 * bands in order through WriteBand, and writes its last bytes only in Finish.
 */
#include "JpegEncoder.h"

#include "JpegLibrary.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Streams.h"

#include <jerror.h>

#include <algorithm>

namespace platform {

namespace {

// A destination manager that collects the encoded bytes in a vector.
struct VectorDestination {
    // The callbacks cast cinfo->dest back to this struct, which holds only because `pub` is its
    // first member.
    jpeg_destination_mgr pub{};
    std::vector<std::uint8_t>* out = nullptr;

    static void Init(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
        // Starts with the vector's whole capacity or 64 KiB, whichever is larger; an empty vector
        // gets 65536 bytes.
        self->out->resize(std::max<std::size_t>(self->out->capacity(), 65536));
        self->pub.next_output_byte = self->out->data();
        self->pub.free_in_buffer = self->out->size();
    }
    static boolean Empty(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
        // libjpeg calls this only when the buffer is full, so every byte so far is used and the
        // buffer doubles: 65536 becomes 131072.
        std::size_t used = self->out->size();
        RequireBuffersFit({used * 2});
        self->out->resize(used * 2);
        // The resize may move the bytes, so the output pointer is rebuilt from the new data.
        self->pub.next_output_byte = self->out->data() + used;
        self->pub.free_in_buffer = self->out->size() - used;
        return TRUE;
    }
    static void Term(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<VectorDestination*>(cinfo->dest);
        // Cuts the vector down to the bytes written, dropping the unused tail of the last
        // doubling.
        self->out->resize(self->out->size() - self->pub.free_in_buffer);
    }
    VectorDestination(j_compress_ptr cinfo, std::vector<std::uint8_t>& target) : out(&target) {
        pub.init_destination = Init;
        pub.empty_output_buffer = Empty;
        pub.term_destination = Term;
        cinfo->dest = &pub;
    }
};

// A destination manager that hands the encoded bytes to a stream in pieces.
struct StreamDestination {
    // The stream receives the output in writes of this size, with a shorter final write from Term.
    static constexpr std::size_t kPiece = 65536;
    jpeg_destination_mgr pub{};
    TStream* out = nullptr;
    std::vector<std::uint8_t> buffer;

    static void Init(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<StreamDestination*>(cinfo->dest);
        self->buffer.resize(kPiece);
        self->pub.next_output_byte = self->buffer.data();
        self->pub.free_in_buffer = self->buffer.size();
    }
    static boolean Empty(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<StreamDestination*>(cinfo->dest);
        // libjpeg asks when the whole buffer is full, whatever free_in_buffer says.
        self->out->WriteBuffer(self->buffer.data(), self->buffer.size());
        self->pub.next_output_byte = self->buffer.data();
        self->pub.free_in_buffer = self->buffer.size();
        return TRUE;
    }
    static void Term(j_compress_ptr cinfo) {
        auto* self = reinterpret_cast<StreamDestination*>(cinfo->dest);
        // Writes the last, partly filled piece; without this call the end of the file would be
        // lost.
        self->out->WriteBuffer(self->buffer.data(),
                               self->buffer.size() - self->pub.free_in_buffer);
    }
    StreamDestination(j_compress_ptr cinfo, TStream& target) : out(&target) {
        pub.init_destination = Init;
        pub.empty_output_buffer = Empty;
        pub.term_destination = Term;
        cinfo->dest = &pub;
    }
};

// The settings every encoding here shares, up to jpeg_start_compress.
void StartCompress(j_compress_ptr cinfo, int width, int height, int quality, bool progressive) {
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = 3;
    // The bitmap's rows go in as they are stored, blue first.
    cinfo->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    // jpeg_set_defaults resets these fields, so the DCT, quality and progression must be set after
    // it.
    cinfo->dct_method = JDCT_FLOAT;
    // TRUE forces baseline-compatible quantisation tables, each value capped at 255, whatever the
    // quality.
    jpeg_set_quality(cinfo, std::clamp(quality, 0, 100), TRUE);
    if (progressive) jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
}

// Rows [first, first + count) of `bmp` into the encoder, as blue, green, red.
void WriteRows(j_compress_ptr cinfo, const TBitmap& bmp, int first, int count,
               std::vector<std::uint8_t>& converted) {
    // A 24-bit bitmap's rows are already BGR and are handed over in place; other formats go
    // through one reused buffer.
    const bool direct = bmp.PixelFormat() == TPixelFormat::pf24bit;
    if (!direct) converted.resize(static_cast<std::size_t>(bmp.Width()) * 3);
    for (int y = first; y < first + count; ++y) {
        JSAMPROW row;
        if (direct) {
            row = const_cast<JSAMPROW>(bmp.ScanLine(y)); // libjpeg only reads it
        } else {
            bmp.ReadRowBGR(y, converted.data());
            row = converted.data();
        }
        jpeg_write_scanlines(cinfo, &row, 1);
    }
}

} // namespace

struct TJpegRowEncoder::State {
    Compressor c;
    // Declared after `c`, so the compressor exists when this constructor points its dest at it.
    StreamDestination dest;
    std::vector<std::uint8_t> converted;
    int width;
    explicit State(TStream& out, int w) : dest(&c.cinfo, out), width(w) {}
};

TJpegRowEncoder::TJpegRowEncoder(TStream& out, int width, int height, int quality,
                                 bool progressive)
    : state_(std::make_unique<State>(out, width)) {
    StartCompress(&state_->c.cinfo, width, height, quality, progressive);
}

// Defined here, where State is complete, so unique_ptr can destroy it.
TJpegRowEncoder::~TJpegRowEncoder() = default;

void TJpegRowEncoder::WriteBand(const TBitmap& band) {
    j_compress_ptr cinfo = &state_->c.cinfo;
    // Each band must be as wide as the picture and fit into the rows not yet written. Bands are
    // written in order, from next_scanline.
    if (band.Width() != state_->width ||
        band.Height() > static_cast<int>(cinfo->image_height - cinfo->next_scanline))
        throw EInvalidGraphic();
    WriteRows(cinfo, band, 0, band.Height(), state_->converted);
}

void TJpegRowEncoder::Finish() {
    // libjpeg raises if fewer than the declared rows were written; on success it flushes the last
    // piece through Term.
    jpeg_finish_compress(&state_->c.cinfo);
}

void RequireJpegEncodableSize(std::int64_t width, std::int64_t height) {
    // Only the upper bound is checked here; libjpeg's own error code is used for the message.
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) throw EJPEG(JERR_IMAGE_TOO_BIG);
}

std::vector<std::uint8_t> EncodeBitmapAsJpeg(const TBitmap& bmp, int quality, bool progressive) {
    std::vector<std::uint8_t> encoded;
    Compressor c;
    // Installed before StartCompress, since jpeg_start_compress calls Init to size the vector.
    VectorDestination dest(&c.cinfo, encoded);
    StartCompress(&c.cinfo, bmp.Width(), bmp.Height(), quality, progressive);
    std::vector<std::uint8_t> converted;
    WriteRows(&c.cinfo, bmp, 0, bmp.Height(), converted);
    jpeg_finish_compress(&c.cinfo);
    return encoded;
}

} // namespace platform
