#include "HeifImage.h"

#include "HeifBoxes.h"

#include "colour/BitmapColour.h"
#include "colour/NclxProfile.h"
#include "picture/Placement.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "platform/Streams.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <variant>

#include <dlfcn.h>

namespace platform {

namespace {

// libheif is opened on first use: most runs never see a HEIF file, and
// loading it with its codecs at every start costs more than the rest of
// the start-up. Every function this file calls comes through this table.
#define VARNELO_HEIF_FUNCTIONS(X) \
    X(heif_context_alloc) \
    X(heif_context_free) \
    X(heif_context_get_primary_image_handle) \
    X(heif_context_read_from_file) \
    X(heif_context_read_from_memory_without_copy) \
    X(heif_context_set_maximum_image_size_limit) \
    X(heif_decode_image) \
    X(heif_decoding_options_alloc) \
    X(heif_decoding_options_free) \
    X(heif_have_decoder_for_format) \
    X(heif_image_get_bits_per_pixel_range) \
    X(heif_image_get_height) \
    X(heif_image_get_plane_readonly) \
    X(heif_image_get_width) \
    X(heif_image_handle_get_height) \
    X(heif_image_handle_get_ispe_height) \
    X(heif_image_handle_get_ispe_width) \
    X(heif_image_handle_get_list_of_metadata_block_IDs) \
    X(heif_image_handle_get_luma_bits_per_pixel) \
    X(heif_image_handle_get_metadata) \
    X(heif_image_handle_get_metadata_size) \
    X(heif_image_handle_get_nclx_color_profile) \
    X(heif_image_handle_get_raw_color_profile) \
    X(heif_image_handle_get_raw_color_profile_size) \
    X(heif_image_handle_get_width) \
    X(heif_image_handle_has_alpha_channel) \
    X(heif_image_handle_is_premultiplied_alpha) \
    X(heif_image_handle_release) \
    X(heif_image_release) \
    X(heif_init) \
    X(heif_nclx_color_profile_free)

struct HeifLibrary {
#define VARNELO_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
    VARNELO_HEIF_FUNCTIONS(VARNELO_HEIF_MEMBER)
#undef VARNELO_HEIF_MEMBER
};

// The table, or nothing when the library or one of its functions is missing.
const HeifLibrary* OpenHeifLibrary() {
    static const HeifLibrary* const library = []() -> const HeifLibrary* {
        void* handle = ::dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        static HeifLibrary table;
        bool complete = true;
#define VARNELO_HEIF_LOAD(name)                                                                   \
    table.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                     \
    complete = complete && table.name;
        VARNELO_HEIF_FUNCTIONS(VARNELO_HEIF_LOAD)
#undef VARNELO_HEIF_LOAD
        // Left open: decoded pictures and plugins live until the end.
        if (!complete) return nullptr;
        table.heif_init(nullptr);
        return &table;
    }();
    return library;
}

// The library for a file about to be read; without it HEIF files cannot
// be read at all, which the user mends as a missing decoder.
const HeifLibrary& Lib() {
    const HeifLibrary* library = OpenHeifLibrary();
    if (!library) throw EInvalidGraphic(MissingHevcDecoderMessage());
    return *library;
}

struct ContextFree {
    void operator()(heif_context* c) const noexcept { Lib().heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const noexcept { Lib().heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const noexcept { Lib().heif_image_release(i); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* n) const noexcept { Lib().heif_nclx_color_profile_free(n); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
using Image = std::unique_ptr<heif_image, ImageFree>;

bool HevcDecoderPresent() {
    return Lib().heif_have_decoder_for_format(heif_compression_HEVC) != 0;
}

// The cause in German, with libheif's own words where they add detail.
std::string CauseOf(const heif_error& error) {
    const std::string detail = error.message && *error.message ? error.message : "";
    switch (error.subcode) {
    case heif_suberror_End_of_data:
        return "die Datei ist abgeschnitten oder leer";
    case heif_suberror_No_ftyp_box:
        return "die Datei ist keine HEIF-Datei";
    case heif_suberror_No_meta_box:
    case heif_suberror_No_hdlr_box:
    case heif_suberror_No_iloc_box:
    case heif_suberror_No_iinf_box:
    case heif_suberror_No_iprp_box:
    case heif_suberror_No_ipco_box:
    case heif_suberror_No_ipma_box:
        return "die Bildbeschreibung der Datei fehlt oder ist unvollständig";
    case heif_suberror_No_properties_assigned_to_item:
    case heif_suberror_Ipma_box_references_nonexisting_property:
        return "einem Bild der Datei fehlen seine Eigenschaften (Größe, Kodierung)";
    case heif_suberror_No_hvcC_box:
    case heif_suberror_No_av1C_box:
        return "die Kodierungsparameter eines Bildes fehlen";
    case heif_suberror_No_infe_box:
    case heif_suberror_No_iref_box:
    case heif_suberror_No_idat_box:
        return "die Bildbeschreibung der Datei ist unvollständig";
    case heif_suberror_Wrong_tile_image_chroma_format:
    case heif_suberror_Wrong_tile_image_pixel_depth:
        return "die Kacheln des Bildes sind unterschiedlich kodiert";
    case heif_suberror_Invalid_overlay_data:
    case heif_suberror_Overlay_image_outside_of_canvas:
        return "die Überlagerung des Bildes ist ungültig";
    case heif_suberror_Unsupported_image_type:
        return "die Bildart der Datei wird nicht unterstützt";
    case heif_suberror_Unsupported_bit_depth:
        return "die Bittiefe des Bildes wird nicht unterstützt";
    case heif_suberror_Nonexisting_item_referenced:
        return "die Datei verweist auf ein Bild, das sie nicht enthält";
    case heif_suberror_No_item_data:
        return "die Bilddaten fehlen";
    case heif_suberror_Invalid_box_size:
        return "eine Box hat eine ungültige Größe";
    case heif_suberror_No_or_invalid_primary_item:
    case heif_suberror_No_pitm_box:
        return "das Hauptbild fehlt oder ist ungültig";
    case heif_suberror_Invalid_grid_data:
    case heif_suberror_Missing_grid_images:
        return "das Kachelraster des Bildes ist ungültig";
    case heif_suberror_Invalid_clean_aperture:
        return "der Bildausschnitt (clap) ist ungültig";
    case heif_suberror_Invalid_image_size:
        return "die Bildgröße ist ungültig";
    case heif_suberror_Security_limit_exceeded:
        return "das Bild überschreitet die Grenzen für Größe oder Speicher";
    case heif_suberror_Unsupported_codec:
        return "das Bild ist in einem nicht unterstützten Verfahren kodiert";
    default:
        break;
    }
    // libheif's own English words only after a German cause, marked as its.
    const std::string from = detail.empty() ? "" : " (libheif: " + detail + ")";
    switch (error.code) {
    case heif_error_Decoder_plugin_error:
        return "die Bilddaten sind beschädigt, der Decoder kann sie nicht lesen" + from;
    case heif_error_Unsupported_filetype:
        return "die Datei ist keine HEIF-Datei";
    case heif_error_Unsupported_feature:
        return "das Bild nutzt eine nicht unterstützte Eigenschaft" + from;
    case heif_error_Memory_allocation_error:
        return "zu wenig Arbeitsspeicher";
    default:
        return "die Datei ist beschädigt" + from;
    }
}

// The start of every refusal, naming the file as the user knows it:
// "HEIF" or "AVIF".
std::string Unreadable(const char* kind) {
    return std::string(kind) + "-Datei kann nicht gelesen werden: ";
}

[[noreturn]] void Fail(const heif_error& error, const char* kind) {
    if (error.code == heif_error_Unsupported_feature &&
        error.subcode == heif_suberror_Unsupported_codec && !HevcDecoderPresent())
        throw EInvalidGraphic(MissingHevcDecoderMessage());
    throw EInvalidGraphic(Unreadable(kind) + CauseOf(error));
}

void Check(const heif_error& error, const char* kind) {
    if (error.code != heif_error_Ok) Fail(error, kind);
}

Context NewContext() {
    Context ctx(Lib().heif_context_alloc());
    if (!ctx) throw EOutOfResources();
    Lib().heif_context_set_maximum_image_size_limit(ctx.get(), kMaxHeifSide);
    return ctx;
}

HeifHeader HeaderOf(const heif_image_handle* handle) {
    HeifHeader h;
    h.width = Lib().heif_image_handle_get_width(handle);
    h.height = Lib().heif_image_handle_get_height(handle);
    // Decoded with libheif's transformations ignored: the stored picture
    // (its `ispe`), before its clean aperture and any turn.
    const int storedWidth = Lib().heif_image_handle_get_ispe_width(handle);
    const int storedHeight = Lib().heif_image_handle_get_ispe_height(handle);
    const bool stated = storedWidth > 0 && storedHeight > 0 &&
                        std::uint64_t(storedWidth) * std::uint64_t(storedHeight) >=
                            std::uint64_t(h.width) * std::uint64_t(h.height);
    h.storedWidth = stated ? storedWidth : h.width;
    h.storedHeight = stated ? storedHeight : h.height;
    h.bitsPerSample = std::clamp(Lib().heif_image_handle_get_luma_bits_per_pixel(handle), 8, 16);
    h.alpha = Lib().heif_image_handle_has_alpha_channel(handle) != 0;
    return h;
}

Handle PrimaryOf(heif_context* ctx, const char* kind) {
    heif_image_handle* raw = nullptr;
    Check(Lib().heif_context_get_primary_image_handle(ctx, &raw), kind);
    Handle handle(raw);
    // Without a stated bit depth the coded stream describes a picture of its
    // own, which the decoder would build at whatever size that claims.
    if (Lib().heif_image_handle_get_luma_bits_per_pixel(handle.get()) <= 0)
        throw EInvalidGraphic(
            Unreadable(kind) + "die Bittiefe des Bildes ist nicht angegeben");
    const HeifHeader h = HeaderOf(handle.get());
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxHeifSide || h.height > kMaxHeifSide)
        throw EInvalidGraphic(Unreadable(kind) + "die Bildgröße " +
                              std::to_string(h.width) + " x " + std::to_string(h.height) +
                              " ist ungültig");
    return handle;
}

// The profile the pixels are described by: an embedded ICC profile (an
// empty one counts as none), else one made from the nclx box.
std::vector<std::uint8_t> ColourProfileOf(const heif_image_handle* handle) {
    std::vector<std::uint8_t> icc(Lib().heif_image_handle_get_raw_color_profile_size(handle));
    if (!icc.empty() &&
        Lib().heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
        return icc;
    heif_color_profile_nclx* raw = nullptr;
    // libheif may hand over a description together with an error: it is
    // freed either way.
    const heif_error error = Lib().heif_image_handle_get_nclx_color_profile(handle, &raw);
    std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    if (error.code != heif_error_Ok || !nclx) return {};
    return NclxAsIcc(*nclx);
}

// One decoded row into blue, green, red: samples above 8 bits rounded to 8,
// alpha laid over white.
class RowReader {
public:
    RowReader(const heif_image* image, bool alpha, bool premultiplied, const char* kind)
        : alpha_(alpha), premultiplied_(premultiplied) {
        data_ = Lib().heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride_);
        bits_ = Lib().heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
        if (!data_ || stride_ <= 0 || bits_ < 8 || bits_ > 16)
            throw EInvalidGraphic(Unreadable(kind) + "das Bild liefert keine Bildpunkte");
        max_ = (1u << bits_) - 1;
    }

    // Shown row `row` of `view`: decoded pixels walked from where the row
    // starts, one step across at a time (backwards, or down a column, for a
    // mirrored or turned picture).
    void Read(const HeifView& view, int row, std::uint8_t* bgr) const {
        const int channels = alpha_ ? 4 : 3;
        const std::ptrdiff_t pixel = bits_ == 8 ? channels : 2 * channels;
        const std::ptrdiff_t x0 = view.originX + std::ptrdiff_t{row} * view.downX;
        const std::ptrdiff_t y0 = view.originY + std::ptrdiff_t{row} * view.downY;
        const std::uint8_t* p = data_ + y0 * stride_ + x0 * pixel;
        const std::ptrdiff_t step = view.acrossY * std::ptrdiff_t{stride_} + view.acrossX * pixel;
        const int width = view.width;
        // Each pixel from the row's start: a pointer stepped past the last one
        // would leave the picture when walking backwards.
        if (bits_ == 8) {
            for (int x = 0; x < width; ++x, bgr += 3) {
                const std::uint8_t* q = p + x * step;
                Put(bgr, q[0], q[1], q[2], alpha_ ? q[3] : 255u);
            }
            return;
        }
        // Little-endian 16-bit containers holding `bits_` significant bits.
        const std::uint8_t* q = p;
        auto sample = [&](int i) {
            const unsigned v = unsigned(q[2 * i]) | unsigned(q[2 * i + 1]) << 8;
            return (std::min(v, max_) * 255 + max_ / 2) / max_;
        };
        for (int x = 0; x < width; ++x, bgr += 3) {
            q = p + x * step;
            Put(bgr, sample(0), sample(1), sample(2), alpha_ ? sample(3) : 255u);
        }
    }

private:
    void Put(std::uint8_t* bgr, unsigned r, unsigned g, unsigned b, unsigned a) const {
        if (a != 255) {
            r = OverWhite(r, a);
            g = OverWhite(g, a);
            b = OverWhite(b, a);
        }
        bgr[0] = static_cast<std::uint8_t>(b);
        bgr[1] = static_cast<std::uint8_t>(g);
        bgr[2] = static_cast<std::uint8_t>(r);
    }
    unsigned OverWhite(unsigned c, unsigned a) const {
        if (premultiplied_) return std::min(255u, c + (255 - a));
        return (c * a + 255 * (255 - a) + 127) / 255;
    }

    const std::uint8_t* data_ = nullptr;
    int stride_ = 0;
    int bits_ = 8;
    unsigned max_ = 255;
    bool alpha_, premultiplied_;
};

} // namespace

bool IsHeifFileName(const std::string& name) {
    std::string ext = ExtractFileExt(name);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".heic" || ext == ".heif" || ext == ".hif" || ext == ".avif";
}

std::string MissingHevcDecoderMessage() {
    return "HEIC-Fotos können nicht gelesen werden, weil libheif kein HEVC-Decoder zur Verfügung "
           "steht. Bitte das Debian-Paket libheif-plugin-libde265 installieren";
}

std::string MissingAv1DecoderMessage() {
    return "AVIF-Bilder können nicht gelesen werden, weil libheif kein AV1-Decoder zur Verfügung "
           "steht. Bitte das Debian-Paket libheif-plugin-dav1d installieren";
}

std::optional<HeifHeader> ReadHeifHeader(const std::string& path) {
    try {
        Context ctx = NewContext();
        // Reads the boxes through a file reader: the image data is not read.
        if (Lib().heif_context_read_from_file(ctx.get(), path.c_str(), nullptr).code != heif_error_Ok)
            return std::nullopt;
        return HeaderOf(PrimaryOf(ctx.get(), "HEIF").get());
    } catch (const Exception&) {
        return std::nullopt;
    }
}

namespace {

// libheif's planes, one a channel, and the interleaved picture made of them.
struct DecodingBuffers {
    std::optional<std::uint64_t> plane, interleaved;
    bool deep = false; // the interleaved picture keeps samples above 8 bits
};

// Deep samples are rounded to 8 bits here, row by row, from a 16-bit copy;
// where that copy alone would pass the cap on one buffer, libheif delivers
// 8-bit samples itself.
DecodingBuffers BuffersOf(const HeifHeader& header, std::uint64_t cap = kMaxSingleBuffer) {
    const std::uint64_t pixels = std::uint64_t(header.width) * std::uint64_t(header.height);
    const std::uint64_t sampleBytes = header.bitsPerSample > 8 ? 2 : 1;
    const int channels = header.alpha ? 4 : 3;
    const auto deep = CheckedMul(pixels, channels, sampleBytes);
    if (sampleBytes == 2 && deep && *deep <= cap)
        return {CheckedMul(pixels, sampleBytes), deep, true};
    return {CheckedMul(pixels, sampleBytes), CheckedMul(pixels, channels), false};
}

std::string SizeOf(const HeifHeader& h) {
    return std::to_string(h.width) + " x " + std::to_string(h.height);
}

void RequireDecodingFits(const HeifHeader& h, std::size_t fileBytes, const char* kind,
                         std::uint64_t cap) {
    // Even a flat picture takes a byte for every 256 x 256 block; a file
    // smaller than that cannot hold the picture it claims.
    const std::uint64_t blocks = ((std::uint64_t(h.width) + 255) / 256) *
                                 ((std::uint64_t(h.height) + 255) / 256);
    if (fileBytes < blocks)
        throw EInvalidGraphic(Unreadable(kind) + "die Datei ist mit " +
                              std::to_string(fileBytes) + " Bytes zu klein für ein Bild von " +
                              SizeOf(h) + " Bildpunkten; sie ist beschädigt oder unglaubwürdig");
    const DecodingBuffers b = BuffersOf(h, cap);
    const std::optional<std::uint64_t> alpha = h.alpha ? b.plane : 0;
    const std::optional<std::uint64_t> row = RowBytes(std::uint64_t(h.width), 24);
    for (const auto& one : {b.plane, b.interleaved, row})
        if (!one || *one > cap)
            throw EOutOfResources(std::string(kind) + "-Bild mit " + SizeOf(h) +
                                  " Bildpunkten überschreitet Varnelos Grenze von " +
                                  std::to_string(cap >> 20) +
                                  " MiB für einen einzelnen Bildpuffer");
    if (BuffersFit({b.plane, b.plane, b.plane, alpha, b.interleaved, row})) return;
    throw EOutOfResources(std::string(kind) + "-Bild mit " + SizeOf(h) +
                          " Bildpunkten braucht zum Dekodieren mehr als Varnelos Speicherbudget "
                          "für ein Bild von " +
                          std::to_string(PictureMemoryBudget() >> 20) + " MiB");
}

// Whether the file type box names AVIF: as its major brand, or among its
// compatible brands beside no HEVC one (a "mif1" file of AV1 pictures).
bool IsAvif(const std::vector<std::uint8_t>& data) {
    if (data.size() < 16 || std::memcmp(data.data() + 4, "ftyp", 4) != 0) return false;
    const std::size_t size = std::min<std::size_t>(
        data.size(), std::size_t{data[0]} << 24 | std::size_t{data[1]} << 16 |
                         std::size_t{data[2]} << 8 | data[3]);
    auto is = [&](std::size_t at, const char* brand) {
        return std::memcmp(data.data() + at, brand, 4) == 0;
    };
    if (is(8, "avif") || is(8, "avis")) return true;
    bool av1 = false;
    for (std::size_t at = 16; at + 4 <= size; at += 4) {
        if (is(at, "heic") || is(at, "heix") || is(at, "hevc") || is(at, "hevx")) return false;
        av1 = av1 || is(at, "avif") || is(at, "avis");
    }
    return av1;
}

} // namespace

std::optional<std::uint64_t> HeifDecodingBytes(const HeifHeader& shown) {
    HeifHeader header = shown;
    if (std::uint64_t(shown.storedWidth) * std::uint64_t(shown.storedHeight) >
        std::uint64_t(shown.width) * std::uint64_t(shown.height)) {
        header.width = shown.storedWidth;
        header.height = shown.storedHeight;
    }
    const DecodingBuffers b = BuffersOf(header);
    const auto planes = b.plane ? CheckedMul(*b.plane, header.alpha ? 4 : 3) : std::nullopt;
    if (!planes || !b.interleaved || *planes > UINT64_MAX - *b.interleaved) return std::nullopt;
    return *planes + *b.interleaved;
}

struct THeifImage::Parsed {
    Context ctx;
    Handle handle;
    HeifView view;
};

THeifImage::THeifImage() = default;
THeifImage::~THeifImage() = default;
THeifImage::THeifImage(THeifImage&&) noexcept = default;
THeifImage& THeifImage::operator=(THeifImage&&) noexcept = default;

void THeifImage::LoadFromStream(TStream& stream) {
    std::uint64_t size = stream.Size() - std::min(stream.Position(), stream.Size());
    RequireBuffersFit({size});
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), bytes.size());
    LoadFromBytes(std::move(bytes));
}

void THeifImage::LoadFromFile(const std::string& path) {
    LoadFromBytes(ReadWholeFile(path));
}

void THeifImage::LoadFromBytes(std::vector<std::uint8_t> bytes) {
    parsed_.reset();
    header_ = HeifHeader{};
    colour_ = SrgbConversion{};
    data_ = std::move(bytes);
    kind_ = "HEIF";
    if (data_.empty())
        throw EInvalidGraphic(Unreadable(kind_) + "die Datei ist leer");
    auto parsed = std::make_unique<Parsed>();
    parsed->ctx = NewContext();
    // An AVIF file needs libheif's AV1 decoder, packaged apart in newer releases.
    const bool avif = IsAvif(data_);
    if (avif) kind_ = "AVIF";
    if (avif && !Lib().heif_have_decoder_for_format(heif_compression_AV1))
        throw EInvalidGraphic(MissingAv1DecoderMessage());
    // The bytes stay in data_ for as long as the context reads them.
    Check(Lib().heif_context_read_from_memory_without_copy(parsed->ctx.get(), data_.data(), data_.size(),
                                                     nullptr),
          kind_);
    // Before anything is decoded: libheif would decode a coded picture at
    // whatever size its stream says and lay tiles of any size over another.
    if (const auto problem = HeifLayoutProblem(data_.data(), data_.size()))
        throw EInvalidGraphic(Unreadable(kind_) + *problem);
    parsed->handle = PrimaryOf(parsed->ctx.get(), kind_);
    // libheif 1.15 mirrors no picture, so every crop, turn and mirror is
    // done here, from the boxes, in the file's order.
    auto view = HeifPrimaryView(data_.data(), data_.size());
    if (auto* problem = std::get_if<std::string>(&view))
        throw EInvalidGraphic(Unreadable(kind_) + *problem);
    parsed->view = std::get<HeifView>(view);
    header_ = HeaderOf(parsed->handle.get());
    // libheif 1.15 turns such an alpha picture itself, whatever it is told,
    // and then lays it over a colour picture of another shape.
    if (header_.alpha && parsed->view.alphaTransformed)
        throw EInvalidGraphic(Unreadable(kind_) + "gedrehte, gespiegelte oder zugeschnittene "
                                                  "Bilder mit Transparenz werden nicht unterstützt");
    header_.width = parsed->view.width;
    header_.height = parsed->view.height;
    colour_ =
        ConversionToSrgb(ColourProfileOf(parsed->handle.get()), PixelLayout::Bgr, PixelLayout::Bgr);
    parsed_ = std::move(parsed);
}

std::vector<std::uint8_t> THeifImage::ExifBlock() const {
    if (!parsed_) return {};
    heif_image_handle* handle = parsed_->handle.get();
    heif_item_id id = 0;
    if (Lib().heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1) return {};
    const std::size_t size = Lib().heif_image_handle_get_metadata_size(handle, id);
    // The block lies within the file's bytes; more than that is a damaged size.
    if (size < 4 || size > data_.size()) return {};
    std::vector<std::uint8_t> block(size);
    if (Lib().heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    // A big-endian offset from the end of this field to the TIFF header.
    const std::size_t offset = std::size_t{block[0]} << 24 | std::size_t{block[1]} << 16 |
                               std::size_t{block[2]} << 8 | block[3];
    if (offset > size - 4) return {};
    static constexpr std::uint8_t kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<std::uint8_t> body(std::begin(kHeader), std::end(kHeader));
    body.insert(body.end(), block.begin() + static_cast<std::ptrdiff_t>(4 + offset), block.end());
    return body;
}

void THeifImage::SaveToStream(TStream&) {
    throw EInvalidGraphic("HEIF-Bilder werden nur gelesen, nicht geschrieben");
}

void THeifImage::DecodeRows(const std::function<void(int, int)>& onStart,
                            const std::function<void(int, const std::uint8_t*)>& sink,
                            bool toSrgb) const {
    Decode(onStart, sink, toSrgb);
}

void THeifImage::Decode(const std::function<void(int, int)>& onStart,
                        const std::function<void(int, const std::uint8_t*)>& sink,
                        bool toSrgb) const {
    if (!parsed_) throw EInvalidGraphic(Unreadable(kind_) + "kein Bild geladen");
    const heif_image_handle* handle = parsed_->handle.get();
    const HeifView& view = parsed_->view;
    const int width = view.width, height = view.height;
    // The picture is decoded whole before it is cut and turned.
    HeifHeader decoded = header_;
    decoded.width = view.decodedWidth;
    decoded.height = view.decodedHeight;
    RequireDecodingFits(decoded, data_.size(), kind_, bufferCap_);
    const bool deep = BuffersOf(decoded, bufferCap_).deep;

    const heif_chroma chroma =
        deep ? (header_.alpha ? heif_chroma_interleaved_RRGGBBAA_LE
                              : heif_chroma_interleaved_RRGGBB_LE)
             : (header_.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(
        Lib().heif_decoding_options_alloc(), Lib().heif_decoding_options_free);
    if (!options) throw EOutOfResources();
    options->convert_hdr_to_8bit = header_.bitsPerSample > 8 && !deep;
    options->ignore_transformations = 1;
    heif_image* raw = nullptr;
    Check(Lib().heif_decode_image(handle, &raw, heif_colorspace_RGB, chroma, options.get()), kind_);
    Image image(raw);
    if (Lib().heif_image_get_width(image.get(), heif_channel_interleaved) != view.decodedWidth ||
        Lib().heif_image_get_height(image.get(), heif_channel_interleaved) != view.decodedHeight)
        throw EInvalidGraphic(Unreadable(kind_) + "das dekodierte Bild hat nicht die angegebene "
                                                  "Größe");

    const RowReader reader(image.get(), header_.alpha,
                           Lib().heif_image_handle_is_premultiplied_alpha(handle) != 0, kind_);
    const ColourTransform* colour = toSrgb ? colour_.transform.get() : nullptr;
    onStart(width, height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        reader.Read(view, y, row.data());
        if (colour) colour->Convert(row.data(), row.data(), static_cast<std::size_t>(width));
        sink(y, row.data());
    }
}

void THeifImage::StretchDraw(TBitmap& target, const TRect& rect) const {
    // libheif's picture is already upright here.
    DrawPlacedInSrgb(target, rect, 1, colour_.transform.get(),
                     [&](auto&& start, auto&& row) { Decode(start, row, false); });
}

void THeifImage::AssignTo(TBitmap& target) const {
    TBitmap out;
    out.SetPixelFormat(TPixelFormat::pf24bit);
    DecodeRows([&](int width, int height) { out.SetSize(width, height); },
               [&](int row, const std::uint8_t* bgr) {
                   std::memcpy(out.ScanLine(row), bgr, static_cast<std::size_t>(header_.width) * 3);
               });
    target = std::move(out);
}

} // namespace platform
