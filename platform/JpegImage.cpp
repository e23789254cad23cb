#include "JpegImage.h"

#include "Errors.h"
#include "Memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>

namespace platform {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return.
// It is turned into an exception; x86-64 C code carries unwind tables, and
// every libjpeg object here is owned by an RAII wrapper that destroys it.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) { throw EJPEG(cinfo->err->msg_code); }
void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

void InstallErrorHandler(jpeg_error_mgr& jerr) {
    jpeg_std_error(&jerr);
    jerr.error_exit = ErrorExit;
    jerr.emit_message = IgnoreMessage; // warnings (corrupt or short data) are ignored
    jerr.output_message = IgnoreOutput;
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    Decompressor() {
        InstallErrorHandler(jerr);
        cinfo.err = &jerr;
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

struct Compressor {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    Compressor() {
        InstallErrorHandler(jerr);
        cinfo.err = &jerr;
        jpeg_create_compress(&cinfo);
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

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

// The EXIF orientation of the first APP1 EXIF block among the saved markers;
// 1 (no turn) when there is none or it is unusable.
int ReadOrientation(jpeg_saved_marker_ptr markers) {
    static const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (auto m = markers; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 ||
            std::memcmp(m->data, kExifHeader, 6) != 0)
            continue;
        ExifData* ed = exif_data_new();
        if (!ed) return 1;
        // Read as stored: libexif would otherwise add or fix entries.
        exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
        exif_data_load_data(ed, m->data, m->data_length);
        int value = 1;
        ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data && e->size >= 2)
            value = exif_get_short(e->data, exif_data_get_byte_order(ed));
        exif_data_unref(ed);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

bool Transposes(int orientation) { return orientation >= 5; }
// Whether the stored column / row runs against the displayed one.
bool MirrorsColumns(int o) { return o == 2 || o == 3 || o == 7 || o == 8; }
bool MirrorsRows(int o) { return o == 3 || o == 4 || o == 6 || o == 7; }

// Nearest neighbour: the source index whose cell holds the target cell's centre.
std::vector<int> SampleMap(int targetLength, int sourceLength) {
    std::vector<int> map(static_cast<std::size_t>(targetLength));
    for (int t = 0; t < targetLength; ++t)
        map[static_cast<std::size_t>(t)] = static_cast<int>(
            ((2 * static_cast<std::int64_t>(t) + 1) * sourceLength) / (2 * static_cast<std::int64_t>(targetLength)));
    return map;
}

// Where each stored row goes: the target is a set of lines (target rows, or
// target columns when the orientation transposes), each fed by one stored
// row, and along a line every pixel copies one stored column.
struct Placement {
    std::vector<int> lineRow;           // stored row feeding each line
    std::vector<int> pixelColumn;       // stored column of each pixel along a line
    std::vector<int> firstLineOfRow;    // lines of stored row r: linesByRow[first[r] .. first[r+1])
    std::vector<int> linesByRow;
    std::uint8_t* origin = nullptr;     // first pixel of line 0
    std::ptrdiff_t lineStep = 0;        // bytes from one line to the next
    std::ptrdiff_t pixelStep = 0;       // bytes from one pixel of a line to the next

    bool NeedsRow(int row) const {
        return firstLineOfRow[static_cast<std::size_t>(row)] != firstLineOfRow[static_cast<std::size_t>(row) + 1];
    }
};

Placement PlaceInto(TBitmap& target, const TRect& rect, int storedWidth, int storedHeight,
                    int orientation, int bytesPerPixel) {
    const bool transposed = Transposes(orientation);
    const int seenWidth = transposed ? storedHeight : storedWidth;
    const int seenHeight = transposed ? storedWidth : storedHeight;
    std::vector<int> seenX = SampleMap(rect.Width(), seenWidth);
    std::vector<int> seenY = SampleMap(rect.Height(), seenHeight);
    auto storedColumn = [&](int c) { return MirrorsColumns(orientation) ? storedWidth - 1 - c : c; };
    auto storedRow = [&](int r) { return MirrorsRows(orientation) ? storedHeight - 1 - r : r; };

    Placement p;
    std::uint8_t* corner = target.ScanLine(rect.Top) + static_cast<std::ptrdiff_t>(rect.Left) * bytesPerPixel;
    if (!transposed) {
        for (int y : seenY) p.lineRow.push_back(storedRow(y));
        for (int x : seenX) p.pixelColumn.push_back(storedColumn(x));
        p.lineStep = target.RowStep();
        p.pixelStep = bytesPerPixel;
    } else {
        // A stored row becomes a displayed column.
        for (int x : seenX) p.lineRow.push_back(storedRow(x));
        for (int y : seenY) p.pixelColumn.push_back(storedColumn(y));
        p.lineStep = bytesPerPixel;
        p.pixelStep = target.RowStep();
    }
    p.origin = corner;

    p.firstLineOfRow.assign(static_cast<std::size_t>(storedHeight) + 1, 0);
    for (int r : p.lineRow) ++p.firstLineOfRow[static_cast<std::size_t>(r) + 1];
    for (std::size_t r = 1; r < p.firstLineOfRow.size(); ++r) p.firstLineOfRow[r] += p.firstLineOfRow[r - 1];
    p.linesByRow.resize(p.lineRow.size());
    std::vector<int> fill(p.firstLineOfRow.begin(), p.firstLineOfRow.end() - 1);
    for (std::size_t line = 0; line < p.lineRow.size(); ++line)
        p.linesByRow[static_cast<std::size_t>(fill[static_cast<std::size_t>(p.lineRow[line])]++)] = static_cast<int>(line);
    return p;
}

template <int Bpp>
void PlaceRow(const Placement& p, int row, const std::uint8_t* pixels) {
    const int first = p.firstLineOfRow[static_cast<std::size_t>(row)];
    const int last = p.firstLineOfRow[static_cast<std::size_t>(row) + 1];
    const std::uint8_t* written = nullptr;
    for (int i = first; i < last; ++i) {
        std::uint8_t* dst = p.origin + p.lineStep * p.linesByRow[static_cast<std::size_t>(i)];
        if (written && p.pixelStep == Bpp) {
            // A row repeated by enlarging: copy the finished line.
            std::memcpy(dst, written, p.pixelColumn.size() * Bpp);
            continue;
        }
        std::uint8_t* out = dst;
        for (int c : p.pixelColumn) {
            const std::uint8_t* src = pixels + static_cast<std::ptrdiff_t>(c) * Bpp;
            if constexpr (Bpp == 3) {
                out[0] = src[0];
                out[1] = src[1];
                out[2] = src[2];
            } else {
                out[0] = src[0];
            }
            out += p.pixelStep;
        }
        written = dst;
    }
}

// Four components: libjpeg gives CMYK (YCCK converted). Adobe's files store
// the samples inverted.
void CmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, int width, bool adobeInverted) {
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!adobeInverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        bgr[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
        bgr[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        bgr[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
    }
}

enum class RowFormat { Bgr, GreyIndex };

// Decodes the stored rows of `data` one at a time and hands the ones that
// `needs` asks for to `sink(row, pixels)`, in BGR or, for grey files with
// RowFormat::GreyIndex, as indices into the grey map given to `onGreyMap`.
template <class Needs, class GreyMap, class Sink>
void DecodeRows(const std::vector<std::uint8_t>& data, RowFormat format, bool allowSkip,
                Needs needs, GreyMap onGreyMap, Sink sink) {
    Decompressor d;
    jpeg_decompress_struct& ci = d.cinfo;
    jpeg_mem_src(&ci, data.data(), static_cast<unsigned long>(data.size())); // empty: error 42
    jpeg_read_header(&ci, TRUE);

    ci.scale_num = 1;
    ci.scale_denom = 1;
    ci.buffered_image = FALSE;
    ci.dct_method = JDCT_FLOAT;
    ci.do_fancy_upsampling = TRUE;
    ci.do_block_smoothing = TRUE;
    const int components = ci.num_components;
    bool skip = allowSkip;
    switch (components) {
    case 1:
        ci.out_color_space = JCS_GRAYSCALE;
        ci.quantize_colors = TRUE;
        ci.desired_number_of_colors = 236;
        skip = false; // the dithering carries its error from row to row
        break;
    case 3:
        ci.out_color_space = JCS_EXT_BGR;
        break;
    case 4:
        ci.out_color_space = JCS_CMYK;
        break;
    default:
        throw EJPEG("Nicht unterstütztes JPEG-Farbformat");
    }

    // A multi-scan file keeps every coefficient until the last scan.
    std::uint64_t coefficients = 0;
    if (jpeg_has_multiple_scans(&ci)) {
        for (int i = 0; i < components; ++i) {
            const jpeg_component_info& c = ci.comp_info[i];
            auto blocks = CheckedMul(c.width_in_blocks + c.h_samp_factor, c.height_in_blocks + c.v_samp_factor);
            auto bytes = blocks ? CheckedMul(*blocks, DCTSIZE2 * sizeof(JCOEF)) : std::nullopt;
            if (!bytes) throw EOutOfResources();
            coefficients += *bytes;
        }
    }
    const std::uint64_t width = ci.image_width;
    RequireBuffersFit({coefficients, CheckedMul(width, 4), CheckedMul(width, 3)});

    jpeg_start_decompress(&ci);
    if (components == 1) onGreyMap(ci.colormap[0], ci.actual_number_of_colors);

    std::vector<std::uint8_t> raw(static_cast<std::size_t>(width) * static_cast<std::size_t>(ci.output_components));
    std::vector<std::uint8_t> bgr;
    if (components == 1 && format == RowFormat::Bgr) bgr.resize(static_cast<std::size_t>(width) * 3);
    if (components == 4) bgr.resize(static_cast<std::size_t>(width) * 3);
    const bool adobeInverted = ci.saw_Adobe_marker;
    std::vector<JSAMPLE> greyToBgr;
    if (!bgr.empty() && components == 1) {
        for (int i = 0; i < 256; ++i) {
            JSAMPLE v = i < ci.actual_number_of_colors ? ci.colormap[0][i] : 0;
            greyToBgr.insert(greyToBgr.end(), {v, v, v});
        }
    }

    const int height = static_cast<int>(ci.output_height);
    while (static_cast<int>(ci.output_scanline) < height) {
        const int row = static_cast<int>(ci.output_scanline);
        if (skip && !needs(row)) {
            int next = row + 1;
            while (next < height && !needs(next)) ++next;
            if (next == height) break; // nothing further is used
            jpeg_skip_scanlines(&ci, static_cast<JDIMENSION>(next - row));
            continue;
        }
        JSAMPROW rowPointer = raw.data();
        jpeg_read_scanlines(&ci, &rowPointer, 1);
        if (!needs(row)) continue;
        if (components == 4) {
            CmykToBgr(raw.data(), bgr.data(), static_cast<int>(width), adobeInverted);
            sink(row, bgr.data());
        } else if (components == 1 && format == RowFormat::Bgr) {
            for (std::size_t x = 0; x < width; ++x)
                std::memcpy(&bgr[3 * x], &greyToBgr[3 * static_cast<std::size_t>(raw[x])], 3);
            sink(row, bgr.data());
        } else {
            sink(row, raw.data());
        }
    }
    // The rest of the file is not needed; destroying the decompressor ends it.
}

} // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;
TJPEGImage::TJPEGImage(TJPEGImage&&) noexcept = default;
TJPEGImage& TJPEGImage::operator=(TJPEGImage&&) noexcept = default;

int TJPEGImage::Width() const {
    if (bitmap_) return bitmap_->Width();
    return Transposes(orientation_) ? storedHeight_ : storedWidth_;
}

int TJPEGImage::Height() const {
    if (bitmap_) return bitmap_->Height();
    return Transposes(orientation_) ? storedWidth_ : storedHeight_;
}

bool TJPEGImage::Empty() const { return bitmap_ ? bitmap_->Empty() : data_.empty(); }

void TJPEGImage::LoadFromStream(TStream& stream) {
    std::uint64_t size = stream.Size() - std::min(stream.Position(), stream.Size());
    RequireBuffersFit({size});
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), bytes.size());
    LoadFromBytes(std::move(bytes));
}

void TJPEGImage::LoadFromBytes(std::vector<std::uint8_t> bytes) {
    bitmap_.reset();
    data_ = std::move(bytes);
    dataIsCurrent_ = true;
    storedWidth_ = storedHeight_ = components_ = 0;
    orientation_ = 1;
    ProgressiveEncoding = false;
    if (data_.empty()) return; // fails when decoded

    Decompressor d;
    jpeg_mem_src(&d.cinfo, data_.data(), static_cast<unsigned long>(data_.size()));
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    if (d.cinfo.num_components != 1 && d.cinfo.num_components != 3 && d.cinfo.num_components != 4) {
        data_.clear();
        throw EJPEG("Nicht unterstütztes JPEG-Farbformat");
    }
    storedWidth_ = static_cast<int>(d.cinfo.image_width);
    storedHeight_ = static_cast<int>(d.cinfo.image_height);
    components_ = d.cinfo.num_components;
    ProgressiveEncoding = jpeg_has_multiple_scans(&d.cinfo);
    orientation_ = ReadOrientation(d.cinfo.marker_list);
}

void TJPEGImage::StretchDraw(TBitmap& target, const TRect& rect) const {
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    if (target.PixelFormat() != TPixelFormat::pf24bit || rect.Left < 0 || rect.Top < 0 ||
        rect.Right > target.Width() || rect.Bottom > target.Height())
        throw EInvalidGraphic();

    if (bitmap_) {
        // Holding a bitmap: copy its pixels the same way, without orientation.
        Placement p = PlaceInto(target, rect, bitmap_->Width(), bitmap_->Height(), 1, 3);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(bitmap_->Width()) * 3);
        for (int y = 0; y < bitmap_->Height(); ++y) {
            if (!p.NeedsRow(y)) continue;
            bitmap_->ReadRowBGR(y, row.data());
            PlaceRow<3>(p, y, row.data());
        }
        return;
    }

    // Before the first row is decoded an empty file raises its error, as
    // the library reports it (code 42).
    Placement p = data_.empty() ? Placement{}
                                : PlaceInto(target, rect, storedWidth_, storedHeight_, orientation_, 3);
    DecodeRows(
        data_, RowFormat::Bgr, SkipUnusedRows, [&](int row) { return p.NeedsRow(row); },
        [](const JSAMPLE*, int) {}, [&](int row, const std::uint8_t* px) { PlaceRow<3>(p, row, px); });
}

void TJPEGImage::AssignTo(TBitmap& target) const {
    if (bitmap_) {
        target = *bitmap_;
        return;
    }
    if (data_.empty()) {
        // Raises the library's error for an empty file.
        DecodeRows(data_, RowFormat::Bgr, false, [](int) { return false; }, [](const JSAMPLE*, int) {},
                   [](int, const std::uint8_t*) {});
        return;
    }
    TBitmap out;
    const bool grey = components_ == 1;
    out.SetPixelFormat(grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    out.SetSize(Width(), Height());
    TRect all{0, 0, Width(), Height()};
    Placement p = PlaceInto(out, all, storedWidth_, storedHeight_, orientation_, grey ? 1 : 3);
    DecodeRows(
        data_, grey ? RowFormat::GreyIndex : RowFormat::Bgr, false, [](int) { return true; },
        [&](const JSAMPLE* map, int count) {
            auto& table = out.ColorTable();
            table.assign(static_cast<std::size_t>(count), TRGBQuad{});
            for (int i = 0; i < count; ++i)
                table[static_cast<std::size_t>(i)] = TRGBQuad{map[i], map[i], map[i], 0};
        },
        [&](int row, const std::uint8_t* px) {
            if (grey)
                PlaceRow<1>(p, row, px);
            else
                PlaceRow<3>(p, row, px);
        });
    target = std::move(out);
}

void TJPEGImage::Assign(TBitmap bitmap) {
    data_.clear();
    data_.shrink_to_fit();
    dataIsCurrent_ = false;
    orientation_ = 1;
    storedWidth_ = bitmap.Width();
    storedHeight_ = bitmap.Height();
    components_ = 3;
    bitmap_ = std::make_unique<TBitmap>(std::move(bitmap));
}

void TJPEGImage::Compress() {
    if (!bitmap_) {
        if (dataIsCurrent_ && !data_.empty()) return; // the loaded file is the encoding
        throw EInvalidGraphic();
    }
    if (bitmap_->Empty()) throw EInvalidGraphic();

    const TBitmap& bmp = *bitmap_;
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
    jpeg_set_quality(&c.cinfo, std::clamp(CompressionQuality, 0, 100), TRUE);
    if (ProgressiveEncoding) jpeg_simple_progression(&c.cinfo);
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
    data_ = std::move(encoded);
    dataIsCurrent_ = true;
}

void TJPEGImage::SaveToStream(TStream& stream) {
    if (!dataIsCurrent_) Compress();
    if (data_.empty()) throw EInvalidGraphic();
    stream.WriteBuffer(data_.data(), data_.size());
}

} // namespace platform
