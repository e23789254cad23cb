#include "convert/PictureNeed.h"

#include "formats/heif/HeifImage.h"
#include "formats/webp/WebpImage.h"
#include "platform/LongPaths.h"
#include "platform/Memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace convert {

namespace {

using platform::CheckedMul;
using Bytes = std::optional<std::uint64_t>;

class OpenFile {
public:
    explicit OpenFile(const std::string& path) {
        const platform::PathAt at(path); // any length
        if (!at.Error()) fd_ = ::openat(at.Folder(), at.Name(), O_RDONLY | O_CLOEXEC);
    }
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool Read(std::uint64_t at, void* into, std::size_t count) const {
        return fd_ >= 0 &&
               ::pread(fd_, into, count, static_cast<off_t>(at)) == static_cast<ssize_t>(count);
    }
    std::uint64_t Size() const {
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        return static_cast<std::uint64_t>(st.st_size);
    }

private:
    int fd_ = -1;
};

std::uint32_t BE16(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 8 | p[1];
}
std::uint32_t BE32(const std::uint8_t* p) {
    return BE16(p) << 16 | BE16(p + 2);
}
std::uint32_t LE16(const std::uint8_t* p) {
    return std::uint32_t(p[1]) << 8 | p[0];
}
std::uint32_t LE32(const std::uint8_t* p) {
    return LE16(p + 2) << 16 | LE16(p);
}

// The decoded picture of a JPEG file: 3 bytes a pixel, and for a progressive
// one 2 bytes a sample for the coefficients of every component.
Bytes JpegPicture(const OpenFile& file) {
    std::uint64_t at = 2;
    // Bounded: a file of nothing but markers is not walked for ever.
    for (int segments = 0; segments < 4096; ++segments) {
        std::uint8_t marker[4];
        if (!file.Read(at, marker, 2) || marker[0] != 0xFF) return std::nullopt;
        const std::uint8_t m = marker[1];
        if (m == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) { // no length
            at += 2;
            continue;
        }
        if (!file.Read(at + 2, marker + 2, 2)) return std::nullopt;
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame) {
            std::uint8_t sof[6];
            if (!file.Read(at + 4, sof, 6)) return std::nullopt;
            const std::uint64_t pixels = std::uint64_t(BE16(sof + 1)) * BE16(sof + 3);
            const bool progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
            auto picture = CheckedMul(pixels, 3);
            if (!progressive || !picture) return picture;
            auto coefficients = CheckedMul(pixels, sof[5], 2);
            if (!coefficients || *coefficients > UINT64_MAX - *picture) return std::nullopt;
            return *picture + *coefficients;
        }
        if (m == 0xDA || m == 0xD9) return std::nullopt; // scan before any frame
        at += 2 + BE16(marker + 2);
    }
    return std::nullopt;
}

// PNG: the pixel storage, up to 8 bytes a pixel for 16-bit colour and alpha,
// and at least 24 bits a pixel, as a grey or palette picture is expanded to
// that on its way to a JPEG.
Bytes PngPicture(const OpenFile& file) {
    std::uint8_t header[18];
    if (!file.Read(8, header, sizeof header) || BE32(header + 4) != 0x49484452) return std::nullopt;
    static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const unsigned depth = header[16], type = header[17];
    const unsigned channels = type < 7 && kChannels[type] ? kChannels[type] : 4;
    const unsigned bytesPerSample = depth > 8 ? 2 : 1;
    return CheckedMul(std::uint64_t(BE32(header + 8)) * BE32(header + 12),
                      std::max(channels * bytesPerSample, 3u));
}

// Whether a PNG file is converted to BMP or JPEG in bands to its end: not
// Adam7 (read whole), and no chunk after the image data that changes how
// the pixels look (the file is then read again, whole). Walked chunk by
// chunk, headers only; a file of more chunks than are cheap to walk counts
// as read whole.
bool PngStreamsToItsEnd(const OpenFile& file) {
    std::uint8_t ihdr[21];
    if (!file.Read(8, ihdr, sizeof ihdr) || BE32(ihdr + 4) != 0x49484452 || ihdr[20] != 0)
        return false;
    const std::uint64_t size = file.Size();
    bool afterImageData = false;
    std::uint64_t at = 8;
    for (int chunks = 0; chunks < 65536 && at + 8 <= size; ++chunks) {
        std::uint8_t head[8];
        if (!file.Read(at, head, sizeof head)) return false;
        const std::uint32_t type = BE32(head + 4);
        if (type == 0x49444154) // IDAT
            afterImageData = true;
        else if (type == 0x49454E44) // IEND
            return true;
        else if (afterImageData && (type == 0x504C5445 || type == 0x74524E53 || // PLTE, tRNS
                                    type == 0x67414D41 || type == 0x73524742 || // gAMA, sRGB
                                    type == 0x69434350))                        // iCCP
            return false;
        at += 12 + std::uint64_t(BE32(head));
    }
    // A file cut short is read in bands as far as it goes; beyond the walk's
    // bound nothing is known.
    return at + 8 > size;
}

// A PNG picture converted to BMP or JPEG in bands: the band as stored (at
// most 24 bits a pixel, and an alpha plane), the bitmap made of it, its sRGB
// conversion and the writer's or encoder's rows of it, each counted as a
// 32-bit band; the decoder's two filter rows of up to 8 bytes a pixel and its
// row for the low bytes of 16-bit samples; zlib's and the encoder's state and
// the allocator's slack, whose peak was seen up to 2 MiB above the rows now
// and then. The file is streamed from disk, not held.
Bytes PngBands(const OpenFile& file) {
    std::uint8_t header[8];
    if (!file.Read(16, header, sizeof header)) return std::nullopt;
    const std::uint64_t width = BE32(header), height = BE32(header + 4);
    const std::uint64_t rows = std::min<std::uint64_t>(height, kPngBandRows);
    const Bytes band = CheckedMul(width, rows, 4);
    const Bytes filterRows = CheckedMul(width + 1, 8, 3);
    if (!band || !filterRows) return std::nullopt;
    constexpr std::uint64_t kState = 4 << 20;
    const Bytes bands = CheckedMul(*band, 6);
    if (!bands || *bands > UINT64_MAX - *filterRows - kState) return std::nullopt;
    return *bands + *filterRows + kState;
}

// BMP: the bitmap as stored, at least 24 bits a pixel once expanded.
Bytes BmpPicture(const OpenFile& file) {
    std::uint8_t header[16];
    if (!file.Read(14, header, sizeof header)) return std::nullopt;
    std::uint64_t width, height;
    unsigned bits;
    if (LE32(header) == 12) {
        width = LE16(header + 4);
        height = LE16(header + 6);
        bits = LE16(header + 10);
    } else {
        width = LE32(header + 4);
        const auto h = static_cast<std::int32_t>(LE32(header + 8));
        height = h < 0 ? -std::int64_t(h) : h;
        bits = LE16(header + 14);
    }
    const Bytes row = platform::RowBytes(width, bits < 24 ? 24 : bits);
    return row ? CheckedMul(*row, height) : std::nullopt;
}

// HEIF: libheif's decoding of the whole primary image, from the boxes alone
// (a grid photo is decoded as one picture), and the 24-bit picture made of it.
Bytes HeifPicture(const std::string& path) {
    const auto header = platform::ReadHeifHeader(path);
    if (!header) return std::nullopt;
    const Bytes decoding = platform::HeifDecodingBytes(*header);
    const Bytes picture =
        CheckedMul(std::uint64_t(header->width), std::uint64_t(header->height), 3);
    if (!decoding || !picture || *decoding > UINT64_MAX - *picture) return std::nullopt;
    return *decoding + *picture;
}

// WebP: libwebp's decoded picture from the first chunks' size (an
// animation's canvases besides), and the 24-bit picture made of it.
Bytes WebpPicture(const OpenFile& file, std::uint64_t size) {
    std::uint8_t head[64] = {};
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
    if (!file.Read(0, head, count)) return std::nullopt;
    const auto header = platform::ReadWebpHeader(head, count);
    if (!header) return std::nullopt;
    const Bytes decoding = platform::WebpDecodingBytes(*header);
    const Bytes picture =
        CheckedMul(std::uint64_t(header->width), std::uint64_t(header->height), 3);
    if (!decoding || !picture || *decoding > UINT64_MAX - *picture) return std::nullopt;
    return *decoding + *picture;
}

std::uint64_t Sum(std::initializer_list<Bytes> parts) {
    std::uint64_t total = 0;
    for (const Bytes& part : parts) {
        if (!part || *part > UINT64_MAX - total) return UINT64_MAX;
        total += *part;
    }
    return total;
}

// The file's size and its decoded picture, apart.
struct SourceNeed {
    std::uint64_t file = 0;
    Bytes picture = 0;
    // A PNG converted to BMP or JPEG in bands to its end: what that takes.
    std::optional<Bytes> pngBands;
};

SourceNeed SourceOf(const std::string& path, bool pngInBands = false) {
    OpenFile file(path);
    SourceNeed need{file.Size(), 0, std::nullopt};
    std::uint8_t magic[8] = {};
    if (!file.Read(0, magic, 4)) return need;
    file.Read(4, magic + 4, 4); // HEIF's box type; shorter files are no HEIF
    Bytes picture = std::nullopt;
    if (magic[0] == 0xFF && magic[1] == 0xD8)
        picture = JpegPicture(file);
    else if (BE32(magic) == 0x89504E47) {
        picture = PngPicture(file);
        if (pngInBands && picture && PngStreamsToItsEnd(file)) need.pngBands = PngBands(file);
    } else if (magic[0] == 'B' && magic[1] == 'M')
        picture = BmpPicture(file);
    else if (BE32(magic + 4) == 0x66747970) // "ftyp": the first box of a HEIF file
        picture = HeifPicture(path);
    else if (BE32(magic) == 0x52494646) // "RIFF": a WebP file's container
        picture = WebpPicture(file, need.file);
    // A header that cannot be read fails at once when the picture is opened.
    if (picture) need.picture = picture;
    return need;
}

} // namespace

std::uint64_t SourceMemoryNeed(const std::string& path) {
    SourceNeed need = SourceOf(path);
    return Sum({need.file, need.picture});
}

std::uint64_t ConvertMemoryNeed(const std::string& path, PictureKind target) {
    SourceNeed need = SourceOf(path, ConvertsInBands(path, target));
    if (need.pngBands) return Sum({*need.pngBands});
    return Sum({need.file, need.picture, need.picture, need.picture, need.picture});
}

std::uint64_t ResizeMemoryNeed(const std::string& path, int width, int height) {
    const Bytes target = CheckedMul(std::uint64_t(width), std::uint64_t(height), 3);
    return Sum({SourceMemoryNeed(path), target, target});
}

} // namespace convert
