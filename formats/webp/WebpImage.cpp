/*
 * Loads a WebP file into memory, checks its signature, size and chunk structure, and takes the ICC
 * colour conversion and the EXIF orientation from it, keeping the raw bytes for later. Decoding
 * happens on demand and again on each call: Decode turns the first animation frame, or the still
 * image (shrunk when asked), into BGR rows with alpha laid over white, and can convert them to
 * sRGB. It calls a start callback once and then a sink for each row. StretchDraw and AssignTo pass
 * those rows to placement helpers that apply the EXIF orientation. A load must succeed before
 * decoding, and saving always throws.
 */
#include "WebpImage.h"

#include "colour/BitmapColour.h"
#include "picture/ExifOrientation.h"
#include "picture/Placement.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "platform/Streams.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

namespace platform {

namespace {

const char* const kCannotRead = "WebP-Datei kann nicht gelesen werden: ";

// Every load error goes through here, so each message carries the kCannotRead prefix; [[noreturn]]
// lets callers use it as the end of a branch.
[[noreturn]] void Fail(const std::string& cause) {
    throw EInvalidGraphic(kCannotRead + cause);
}

// Any status not listed, bitstream errors included, is reported as damaged image data.
std::string CauseOf(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "die Datei ist abgeschnitten";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "das Bild nutzt eine nicht unterstützte Eigenschaft";
    case VP8_STATUS_OUT_OF_MEMORY:
        return "zu wenig Arbeitsspeicher";
    default:
        return "die Bilddaten sind beschädigt";
    }
}

bool HasWebpSignature(const std::uint8_t* data, std::size_t size) {
    // RIFF layout is "RIFF", a four-byte size, then "WEBP" at offset 8, hence the 12-byte minimum;
    // the size field itself is not checked.
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

// Deleters for unique_ptr, so the demuxer and the animation decoder are freed on every path that
// throws.
struct DemuxFree {
    void operator()(WebPDemuxer* d) const noexcept { WebPDemuxDelete(d); }
};
struct AnimFree {
    void operator()(WebPAnimDecoder* d) const noexcept { WebPAnimDecoderDelete(d); }
};

// The bytes of a chunk, or none.
std::vector<std::uint8_t> ChunkOf(WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator it;
    std::vector<std::uint8_t> bytes;
    // Index 1 is the first chunk with that tag. The bytes are copied because the iterator points
    // into the demuxer, which is deleted later; the iterator is released only when it was
    // obtained.
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        bytes.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    return bytes;
}

// The EXIF chunk holds the TIFF data itself; some writers put JPEG's
// "Exif\0\0" before it. Either way it becomes an APP1 body.
std::vector<std::uint8_t> App1BodyOf(const std::vector<std::uint8_t>& chunk) {
    static constexpr std::uint8_t kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    // A chunk shorter than 8 bytes counts as no EXIF and yields an empty block.
    if (chunk.size() < 8) return {};
    if (std::memcmp(chunk.data(), kHeader, 6) == 0) return chunk;
    // For example, a 100-byte TIFF chunk becomes a 106-byte body that starts with the six header
    // bytes.
    std::vector<std::uint8_t> body(std::begin(kHeader), std::end(kHeader));
    body.insert(body.end(), chunk.begin(), chunk.end());
    return body;
}

std::uint64_t Pixels(const WebpHeader& h) {
    // Widened to 64 bits so the product of two int sides cannot overflow.
    return std::uint64_t(h.width) * std::uint64_t(h.height);
}

void RequireDecodingFits(const WebpHeader& h, int width, int height) {
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // Four bytes per pixel when the output is BGRA (alpha or animation), otherwise three; the
    // check runs at the size actually decoded.
    const std::optional<std::uint64_t> picture = CheckedMul(pixels, h.alpha || h.animated ? 4 : 3);
    // An animation needs two more canvas-sized buffers, and a still image needs none (zero). A row
    // buffer is added as the last entry.
    const std::optional<std::uint64_t> canvas = h.animated ? picture : 0;
    if (!BuffersFit({picture, canvas, canvas, RowBytes(std::uint64_t(width), 24)}))
        throw EOutOfResources("WebP-Bild mit " + std::to_string(h.width) + " x " +
                              std::to_string(h.height) +
                              " Bildpunkten braucht zum Dekodieren mehr Arbeitsspeicher, als "
                              "zur Verfügung steht");
}

// Blue, green, red of one decoded row: alpha laid over white.
void ToBgr(const std::uint8_t* in, bool alpha, int width, std::uint8_t* bgr) {
    // Without alpha the decoder already wrote three-byte BGR, so the row is copied as it is.
    if (!alpha) {
        std::memcpy(bgr, in, static_cast<std::size_t>(width) * 3);
        return;
    }
    for (int x = 0; x < width; ++x, in += 4, bgr += 3) {
        const unsigned a = in[3];
        // Blends with rounding, and opaque pixels skip the arithmetic. Example: colour 0 at alpha
        // 128 gives (0 + 255*127 + 127)/255 = 127, and alpha 0 gives 255, which is white.
        for (int c = 0; c < 3; ++c)
            bgr[c] = static_cast<std::uint8_t>(
                a == 255 ? in[c] : (in[c] * a + 255 * (255 - a) + 127) / 255);
    }
}

} // namespace

bool IsWebpFileName(const std::string& name) {
    std::string ext = ExtractFileExt(name);
    // Lower-cased first, so "Photo.WEBP" matches; the extension is compared with its dot.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".webp";
}

// A light probe that throws no errors: it returns nullopt when the signature or the features
// cannot be read, and it does not apply the side limit.
std::optional<WebpHeader> ReadWebpHeader(const std::uint8_t* data, std::size_t size) {
    if (!HasWebpSignature(data, size)) return std::nullopt;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return std::nullopt;
    WebpHeader h;
    h.width = features.width;
    h.height = features.height;
    h.alpha = features.has_alpha != 0;
    h.animated = features.has_animation != 0;
    return h;
}

std::optional<std::uint64_t> WebpDecodingBytes(const WebpHeader& header) {
    const auto picture = CheckedMul(Pixels(header), header.alpha || header.animated ? 4 : 3);
    if (!picture) return std::nullopt;
    // Animations need the picture and two canvases, so three times as much. Example: 1000 x 500
    // animated gives 500000*4*3 = 6,000,000 bytes; nullopt means the product overflowed.
    return header.animated ? CheckedMul(*picture, 3) : picture;
}

std::string FirstFrameOnlyNote(const std::string& fileName, int frames) {
    ReadNotes notes;
    notes.frames = frames;
    std::string line = NoteLines(fileName, notes);
    // Assumes the last character NoteLines returns is the line break.
    if (!line.empty()) line.pop_back(); // the line break
    return line;
}

TWebPImage::TWebPImage() = default;
TWebPImage::~TWebPImage() = default;
TWebPImage::TWebPImage(TWebPImage&&) noexcept = default;
TWebPImage& TWebPImage::operator=(TWebPImage&&) noexcept = default;

void TWebPImage::LoadFromStream(TStream& stream) {
    // Reads from the current position to the end; min gives zero rather than an unsigned wrap when
    // the position is past the end, and LoadFromBytes then reports an empty file.
    std::uint64_t size = stream.Size() - std::min(stream.Position(), stream.Size());
    RequireBuffersFit({size});
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), bytes.size());
    LoadFromBytes(std::move(bytes));
}

void TWebPImage::LoadFromFile(const std::string& path) {
    LoadFromBytes(ReadWholeFile(path));
}

void TWebPImage::LoadFromBytes(std::vector<std::uint8_t> bytes) {
    // Everything is reset first, and data_ is filled only at the end, so a load that throws leaves
    // an empty image that Decode rejects.
    header_ = WebpHeader{};
    exif_.clear();
    orientation_ = 1;
    frames_ = 1;
    colour_ = SrgbConversion{};
    data_.clear();
    if (bytes.empty()) Fail("die Datei ist leer");
    if (!HasWebpSignature(bytes.data(), bytes.size())) {
        // A file shorter than 12 bytes that begins with "RIFF", or with the start of it (for
        // example just "RI"), is reported as cut short rather than as not WebP.
        if (bytes.size() < 12 && std::memcmp(bytes.data(), "RIFF", std::min<std::size_t>(4, bytes.size())) == 0)
            Fail("die Datei ist abgeschnitten");
        Fail("die Datei ist keine WebP-Datei");
    }

    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) Fail(CauseOf(status));
    WebpHeader h;
    h.width = features.width;
    h.height = features.height;
    h.alpha = features.has_alpha != 0;
    h.animated = features.has_animation != 0;
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxWebpSide || h.height > kMaxWebpSide)
        Fail("die Bildgröße " + std::to_string(h.width) + " x " + std::to_string(h.height) +
             " ist ungültig (höchstens " + std::to_string(kMaxWebpSide) + " x " +
             std::to_string(kMaxWebpSide) + ")");

    // The chunks: complete, or the file was cut short.
    const WebPData whole{bytes.data(), bytes.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    // The partial demuxer also accepts incomplete data and reports that in state, so PARSE_ERROR
    // means broken chunks and anything other than DONE means the file is cut short.
    std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemuxPartial(&whole, &state));
    if (!demux || state == WEBP_DEMUX_PARSE_ERROR) Fail("die Chunk-Struktur ist beschädigt");
    if (state != WEBP_DEMUX_DONE) Fail("die Datei ist abgeschnitten");
    frames_ = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    if (frames_ < 1) Fail("die Datei enthält kein Bild");
    const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    if (flags & ICCP_FLAG)
        colour_ = ConversionToSrgb(ChunkOf(demux.get(), "ICCP"), PixelLayout::Bgr, PixelLayout::Bgr);
    if (flags & EXIF_FLAG) {
        exif_ = App1BodyOf(ChunkOf(demux.get(), "EXIF"));
        // Without an EXIF chunk the orientation stays 1.
        orientation_ = ExifOrientation(exif_.data(), exif_.size());
    }
    header_ = h;
    // The whole file is kept because Decode parses it again on each call.
    data_ = std::move(bytes);
}

std::vector<std::uint8_t> TWebPImage::ExifBlock() const {
    return exif_;
}

void TWebPImage::SaveToStream(TStream&) {
    throw EInvalidGraphic("WebP-Bilder werden nur gelesen, nicht geschrieben");
}

void TWebPImage::DecodeRows(const std::function<void(int, int)>& onStart,
                            const std::function<void(int, const std::uint8_t*)>& sink,
                            std::optional<std::pair<int, int>> atMost, bool toSrgb) const {
    // Only reorders the arguments for Decode.
    Decode(onStart, sink, toSrgb, atMost);
}

void TWebPImage::Decode(const std::function<void(int, int)>& onStart,
                        const std::function<void(int, const std::uint8_t*)>& sink, bool toSrgb,
                        std::optional<std::pair<int, int>> atMost) const {
    if (data_.empty()) Fail("kein Bild geladen");
    // When there is no ICC transform, colour is null and the rows pass through unchanged.
    const ColourTransform* colour = toSrgb ? colour_.transform.get() : nullptr;
    // onStart gets the final size before any row. The single row buffer is reused, so a sink must
    // copy a row before it returns.
    auto emit = [&](const std::uint8_t* pixels, int stride, int width, int height, bool alpha) {
        onStart(width, height);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
        for (int y = 0; y < height; ++y) {
            ToBgr(pixels + static_cast<std::ptrdiff_t>(stride) * y, alpha, width, row.data());
            if (colour) colour->Convert(row.data(), row.data(), static_cast<std::size_t>(width));
            sink(y, row.data());
        }
    };

    if (header_.animated) {
        // Animations ignore atMost and are always decoded at full canvas size.
        RequireDecodingFits(header_, header_.width, header_.height);
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) throw EOutOfResources();
        options.color_mode = MODE_BGRA;
        options.use_threads = 0;
        const WebPData whole{data_.data(), data_.size()};
        std::unique_ptr<WebPAnimDecoder, AnimFree> decoder(WebPAnimDecoderNew(&whole, &options));
        if (!decoder) Fail("die Animation ist beschädigt");
        WebPAnimInfo info;
        // The canvas must match the header size, because emit derives the stride and row count
        // from the header.
        if (!WebPAnimDecoderGetInfo(decoder.get(), &info) ||
            int(info.canvas_width) != header_.width || int(info.canvas_height) != header_.height)
            Fail("die Animation ist beschädigt");
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        // The first frame laid on the empty canvas: what the player shows first.
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
            Fail("das erste Einzelbild der Animation ist beschädigt");
        // MODE_BGRA canvases are always four bytes per pixel, so alpha is always blended.
        emit(canvas, header_.width * 4, header_.width, header_.height, true);
        return;
    }

    int width = header_.width, height = header_.height;
    bool scaled = false;
    // Shrinks only when both requested sides are positive and both are smaller than the image.
    if (atMost && atMost->first > 0 && atMost->second > 0 &&
        (atMost->first < width && atMost->second < height)) {
        // The smallest size that covers the wanted one in both sides.
        const double factor = std::max(double(atMost->first) / width,
                                       double(atMost->second) / height);
        const int w = std::clamp(int(std::ceil(width * factor)), 1, width);
        const int h = std::clamp(int(std::ceil(height * factor)), 1, height);
        // If rounding left either side at full size, the image is decoded unscaled.
        if (w < width && h < height) {
            width = w;
            height = h;
            scaled = true;
        }
    }
    RequireDecodingFits(header_, width, height);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw EOutOfResources();
    // BGR or BGRA is chosen to match what ToBgr expects for the alpha flag.
    config.output.colorspace = header_.alpha ? MODE_BGRA : MODE_BGR;
    if (scaled) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    const VP8StatusCode status = WebPDecode(data_.data(), data_.size(), &config);
    // Frees the decoder's output buffer on every exit, including the Fail calls after decoding.
    struct Release {
        WebPDecBuffer* buffer;
        ~Release() { WebPFreeDecBuffer(buffer); }
    } release{&config.output};
    if (status != VP8_STATUS_OK) Fail(CauseOf(status));
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    // Guards against the decoder returning a size other than the one requested.
    if (config.output.width != width || config.output.height != height || !rgba.rgba)
        Fail("das dekodierte Bild hat nicht die angegebene Größe");
    emit(rgba.rgba, rgba.stride, width, height, header_.alpha);
}

void TWebPImage::StretchDraw(TBitmap& target, const TRect& rect) const {
    // Decodes at full size without sRGB, and passes the ICC transform to the drawing helper
    // instead.
    DrawPlacedInSrgb(target, rect, orientation_, colour_.transform.get(),
                     [&](auto&& start, auto&& row) { Decode(start, row, false, std::nullopt); });
}

void TWebPImage::AssignTo(TBitmap& target) const {
    TBitmap out;
    out.SetPixelFormat(TPixelFormat::pf24bit);
    out.SetSize(Width(), Height());
    const TRect all{0, 0, Width(), Height()};
    Placement p;
    DecodeRows([&](int width, int height) {
                   // Placement for the 24-bit bitmap with the EXIF orientation and three bytes per
                   // pixel; it is set up once the decoded size is known.
                   p = PlaceInto(out, all, width, height, orientation_, 3);
               },
               [&](int row, const std::uint8_t* bgr) {
                   // Only rows the placement needs are copied.
                   if (p.NeedsRow(row)) PlaceRow<3>(p, row, bgr);
               });
    // target is replaced only after the decode succeeds, so a throw leaves it unchanged.
    target = std::move(out);
}

} // namespace platform
