// Encoding of the image data: rows converted from the pixel storage one at a
// time and filtered into one buffer, compressed in one call of libdeflate and
// cut into IDAT chunks of exactly IdatSizeLimit data bytes. A picture whose
// whole buffers do not fit in memory is fed row by row to a zlib stream
// instead, which holds neither the converted image nor the compressed stream.
#include "RowGeometry.h"
#include "WholeBuffer.h"
#include "formats/png/pngimage.h"
#include "platform/Memory.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

namespace pngimage {

namespace {

constexpr std::uint8_t kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3,
                       kFilterPaeth = 4;

// What the encoder reads of the picture: plain views of the header's storage.
struct EncodeSource {
    std::uint32_t width = 0, height = 0;
    std::uint8_t bitDepth = 0, colourType = 0;
    const std::uint8_t* pixelRows = nullptr; // bottom-up
    std::size_t rowStride = 0;
    const std::uint8_t* alphaPlane = nullptr;   // top-down, width bytes a row
    const std::uint8_t* lowBytePlane = nullptr; // like pixelRows; null when absent
    const std::uint8_t* gammaBackward = nullptr;

    const std::uint8_t* PixelRow(std::uint32_t y) const {
        return pixelRows + rowStride * (height - 1 - y);
    }
    const std::uint8_t* LowByteRow(std::uint32_t y) const {
        return lowBytePlane ? lowBytePlane + rowStride * (height - 1 - y) : nullptr;
    }
    const std::uint8_t* AlphaRow(std::uint32_t y) const {
        return alphaPlane ? alphaPlane + std::size_t{width} * y : nullptr;
    }
};

void WriteIdatChunk(platform::TStream& out, const std::uint8_t* data, std::size_t count) {
    static constexpr TChunkName kIdat = ChunkName("IDAT");
    std::uint8_t head[8];
    PutBE32(head, static_cast<std::uint32_t>(count));
    std::memcpy(head + 4, kIdat.data(), 4);
    out.Write(head, sizeof head);
    out.Write(data, count);
    std::uint8_t crc[4];
    PutBE32(crc, ChunkCrc(kIdat, data, count));
    out.Write(crc, sizeof crc);
}

// One zlib stream cut into IDAT chunks of exactly `limit` data bytes; the
// compressed stream is never held whole.
class IdatStream {
public:
    IdatStream(platform::TStream& out, int level, std::uint32_t limit) : out_(out), buffer_(limit) {
        int rc = deflateInit(&zs_, level);
        if (rc != Z_OK) throw EPNGZLIBError(rc);
        ResetOutput();
    }
    ~IdatStream() { deflateEnd(&zs_); }
    IdatStream(const IdatStream&) = delete;
    IdatStream& operator=(const IdatStream&) = delete;

    void Feed(const std::uint8_t* bytes, std::size_t count) {
        zs_.next_in = const_cast<Bytef*>(bytes);
        zs_.avail_in = static_cast<uInt>(count);
        while (zs_.avail_in > 0) {
            // A full buffer is written only when more output is to come, so a
            // stream of an exact multiple never ends with an empty chunk.
            if (zs_.avail_out == 0) FlushFull();
            int rc = deflate(&zs_, Z_NO_FLUSH);
            if (rc != Z_OK) throw EPNGZLIBError(rc);
        }
    }

    void Finish() {
        for (;;) {
            if (zs_.avail_out == 0) FlushFull();
            int rc = deflate(&zs_, Z_FINISH);
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK) throw EPNGZLIBError(rc);
        }
        std::size_t filled = buffer_.size() - zs_.avail_out;
        if (filled > 0) WriteIdatChunk(out_, buffer_.data(), filled);
        ResetOutput();
    }

private:
    void FlushFull() {
        WriteIdatChunk(out_, buffer_.data(), buffer_.size());
        ResetOutput();
    }
    void ResetOutput() {
        zs_.next_out = buffer_.data();
        zs_.avail_out = static_cast<uInt>(buffer_.size());
    }

    platform::TStream& out_;
    std::vector<std::uint8_t> buffer_;
    z_stream zs_{};
};

// Row buffers and filter choice for one save.
class RowFilter {
public:
    RowFilter(std::size_t fullRowBytes, std::size_t pixelStep, std::uint8_t filterSet)
        : step_(pixelStep), set_(filterSet), raw_(fullRowBytes), prev_(fullRowBytes) {
        for (std::uint8_t t = kFilterSub; t <= kFilterPaeth; ++t)
            if (Has(t)) out_[t].resize(fullRowBytes);
    }

    std::uint8_t* Raw() { return raw_.data(); }
    void ZeroPrevious(std::size_t n) { std::fill_n(prev_.begin(), n, std::uint8_t{0}); }

    // Filters the first n bytes of the raw row; gives the chosen type and its bytes.
    std::pair<std::uint8_t, const std::uint8_t*> Choose(std::size_t n) {
        const std::uint8_t* raw = raw_.data();
        const std::uint8_t* prev = prev_.data();
        const std::size_t p = std::min(step_, n);
        if (Has(kFilterSub)) {
            std::uint8_t* o = out_[kFilterSub].data();
            for (std::size_t i = 0; i < p; ++i)
                o[i] = raw[i];
            for (std::size_t i = p; i < n; ++i)
                o[i] = static_cast<std::uint8_t>(raw[i] - raw[i - p]);
        }
        if (Has(kFilterUp)) {
            std::uint8_t* o = out_[kFilterUp].data();
            for (std::size_t i = 0; i < n; ++i)
                o[i] = static_cast<std::uint8_t>(raw[i] - prev[i]);
        }
        if (Has(kFilterAverage)) {
            std::uint8_t* o = out_[kFilterAverage].data();
            for (std::size_t i = 0; i < p; ++i)
                o[i] = static_cast<std::uint8_t>(raw[i] - prev[i] / 2);
            for (std::size_t i = p; i < n; ++i)
                o[i] = static_cast<std::uint8_t>(raw[i] - ((raw[i - p] + prev[i]) >> 1));
        }
        if (Has(kFilterPaeth)) {
            std::uint8_t* o = out_[kFilterPaeth].data();
            for (std::size_t i = 0; i < p; ++i)
                o[i] = static_cast<std::uint8_t>(raw[i] - prev[i]);
            for (std::size_t i = p; i < n; ++i)
                o[i] = static_cast<std::uint8_t>(
                    raw[i] - rows::PaethPredictor(raw[i - p], prev[i], prev[i - p]));
        }
        std::copy_n(raw_.begin(), n, prev_.begin());

        const std::uint8_t type = ChooseType(n);
        return {type, type == kFilterNone ? prev_.data() : out_[type].data()};
    }

private:
    bool Has(std::uint8_t type) const { return (set_ >> type) & 1u; }

    static std::size_t Score(const std::uint8_t* f, std::size_t n) {
        std::size_t score = 0;
        for (std::size_t k = 2; k < n; ++k)
            score += (f[k] == f[k - 1] || f[k] == f[k - 2]);
        return score;
    }

    std::uint8_t ChooseType(std::size_t n) const {
        const unsigned set = set_ & 0x1Fu;
        if (set == 0 || set == 1u) return kFilterNone;
        if ((set & (set - 1)) == 0) return static_cast<std::uint8_t>(std::countr_zero(set));
        std::uint8_t best = kFilterNone;
        std::size_t bestScore = 0;
        for (std::uint8_t t = kFilterNone; t <= kFilterPaeth; ++t) {
            if (!Has(t)) continue;
            const std::size_t s = Score(t == kFilterNone ? prev_.data() : out_[t].data(), n);
            if (s > bestScore) best = t, bestScore = s;
        }
        return best;
    }

    std::size_t step_;
    std::uint8_t set_;
    std::vector<std::uint8_t> raw_, prev_;
    std::vector<std::uint8_t> out_[5];
};

// Converts `count` pixels of picture row y, starting at column x0 and stepping
// by dx, into PNG sample order. Palette and grey storage of 1, 4 or 8 bits is
// repacked (for a full row this is a plain copy).
void ConvertRow(const EncodeSource& s, std::uint32_t y, std::uint32_t x0, std::uint32_t dx,
                std::uint32_t count, std::size_t rowBytes, std::uint8_t* raw) {
    const std::uint8_t* px = s.PixelRow(y);
    const std::uint8_t* lo = s.LowByteRow(y);
    const std::uint8_t* al = s.AlphaRow(y);
    const std::uint8_t* ig = s.gammaBackward;
    const unsigned d = s.bitDepth;
    switch (s.colourType) {
    case 0:
    case 3:
        if (d == 16) {
            for (std::uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
                *raw++ = px[x];
                *raw++ = lo ? lo[x] : 0;
            }
        } else if (dx == 1 && x0 == 0) {
            std::memcpy(raw, px, rowBytes);
        } else if (d == 8) {
            for (std::uint32_t i = 0, x = x0; i < count; ++i, x += dx)
                raw[i] = px[x];
        } else {
            std::memset(raw, 0, rowBytes);
            const unsigned perByte = 8 / d, mask = (1u << d) - 1;
            for (std::uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
                const unsigned v = (px[x / perByte] >> ((perByte - 1 - x % perByte) * d)) & mask;
                raw[i / perByte] |=
                    static_cast<std::uint8_t>(v << ((perByte - 1 - i % perByte) * d));
            }
        }
        break;
    case 2:
        if (d == 8) {
            const std::uint8_t* p = px + 3 * std::size_t{x0};
            const std::size_t st = 3 * std::size_t{dx};
            for (std::uint32_t i = 0; i < count; ++i, p += st, raw += 3) {
                raw[0] = ig[p[2]];
                raw[1] = ig[p[1]];
                raw[2] = ig[p[0]];
            }
        } else {
            for (std::uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
                const std::uint8_t* p = px + 3 * std::size_t{x};
                const std::uint8_t* l = lo ? lo + 3 * std::size_t{x} : nullptr;
                for (int c = 2; c >= 0; --c) {
                    *raw++ = ig[p[c]];
                    *raw++ = l ? ig[l[c]] : 0;
                }
            }
        }
        break;
    case 4:
        for (std::uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
            *raw++ = px[x];
            if (d == 16) *raw++ = lo ? lo[x] : 0;
            *raw++ = al[x];
            if (d == 16) *raw++ = 0;
        }
        break;
    case 6:
        for (std::uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
            const std::uint8_t* p = px + 3 * std::size_t{x};
            const std::uint8_t* l = lo ? lo + 3 * std::size_t{x} : nullptr;
            for (int c = 2; c >= 0; --c) {
                *raw++ = ig[p[c]];
                if (d == 16) *raw++ = l ? ig[l[c]] : 0;
            }
            *raw++ = al[x];
            if (d == 16) *raw++ = 0;
        }
        break;
    }
}

// Where the filtered rows go when the whole image data is compressed at once.
class RowCollector {
public:
    explicit RowCollector(std::uint8_t* out) : next_(out) {}
    void Feed(const std::uint8_t* bytes, std::size_t count) {
        std::memcpy(next_, bytes, count);
        next_ += count;
    }

private:
    std::uint8_t* next_;
};

// Converts and filters every row, or every row of each Adam7 pass, into the
// sink: the filter-type byte, then the filtered bytes.
template <class Sink>
void EncodeRows(const EncodeSource& s, bool adam7, std::size_t fullRowBytes, RowFilter& filter,
                Sink& sink) {
    auto encode = [&](std::uint32_t y, std::uint32_t x0, std::uint32_t dx, std::uint32_t count,
                      std::size_t rowBytes) {
        ConvertRow(s, y, x0, dx, count, rowBytes, filter.Raw());
        const auto [type, bytes] = filter.Choose(rowBytes);
        sink.Feed(&type, 1);
        sink.Feed(bytes, rowBytes);
    };
    if (!adam7) {
        for (std::uint32_t y = 0; y < s.height; ++y)
            encode(y, 0, 1, s.width, fullRowBytes);
        return;
    }
    for (const rows::Adam7Pass& pass : rows::kAdam7Passes) {
        // A pass without columns or rows inside the picture writes nothing.
        if (!pass.HasPixels(s.width, s.height)) continue;
        const std::uint32_t passWidth = pass.Width(s.width);
        const std::size_t rowBytes = rows::RowByteCount(s.colourType, s.bitDepth, passWidth);
        filter.ZeroPrevious(rowBytes);
        for (std::uint32_t y = pass.firstRow; y < s.height; y += pass.rowStep)
            encode(y, pass.firstColumn, pass.columnStep, passWidth, rowBytes);
    }
}

// The whole image data filtered into one buffer and compressed in one call;
// false, with nothing written, when its buffers do not fit in memory
// besides the picture's storage.
bool WriteWhole(platform::TStream& out, const EncodeSource& s, bool adam7, std::size_t fullRowBytes,
                const RowFilter& filterSetup, int level, std::uint64_t limit,
                std::uint64_t storageBytes) {
    const std::uint64_t filtered =
        rows::ImageDataSize(s.colourType, s.bitDepth, s.width, s.height, adam7);
    // libdeflate's levels 0 to 9 follow zlib's: 0 stored blocks, 9 the
    // smallest. Its 10 to 12 are no zlib levels; zlib refuses them, as before.
    if (level < 0 || level > 9) return false;
    whole::PrepareLibdeflate();
    const whole::Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor) return false;
    const std::uint64_t bound =
        libdeflate_zlib_compress_bound(compressor.get(), static_cast<std::size_t>(filtered));
    if (!platform::BuffersFit({storageBytes, filtered, bound})) return false;
    auto rowsBuffer = whole::UnsetBuffer(filtered);
    // Untouched pages of the output cost nothing: it takes as much memory as
    // the stream is long.
    const auto packed = whole::UnsetBuffer(bound);
    if (!rowsBuffer || !packed) return false;

    RowFilter filter = filterSetup;
    RowCollector collector(rowsBuffer.get());
    EncodeRows(s, adam7, fullRowBytes, filter, collector);
    const std::size_t length = libdeflate_zlib_compress(
        compressor.get(), rowsBuffer.get(), static_cast<std::size_t>(filtered), packed.get(),
        static_cast<std::size_t>(bound));
    if (length == 0) throw EPNGZLIBError(Z_BUF_ERROR); // cannot happen within the bound
    rowsBuffer.reset();
    for (std::size_t at = 0; at < length; at += static_cast<std::size_t>(limit))
        WriteIdatChunk(out, packed.get() + at,
                       std::min<std::size_t>(static_cast<std::size_t>(limit), length - at));
    return true;
}

} // namespace

bool TChunkIDAT::WriteChunk(TStream& stream) {
    TPNGObject& owner = Owner();
    const TChunkIHDR& h = OwnerHeader();
    // 2-bit pictures are stored, and so written, with 4 bits a pixel.
    const unsigned depth = h.BitDepth == 2 ? 4 : h.BitDepth;
    const unsigned storedBits = rows::StoredBits(h.ColourType, h.BitDepth);
    const std::size_t fullRowBytes = rows::RowByteCount(h.ColourType, depth, h.Width);
    const bool hasAlpha = h.ColourType == 4 || h.ColourType == 6;
    // Only storage laid out for exactly this header is read.
    if (storedBits == 0 || h.Width == 0 || h.Height == 0 || !h.HasStorage() ||
        h.StoredBitsPerPixel() != storedBits ||
        h.BitmapInfo.bmiHeader.biWidth != static_cast<std::int32_t>(h.Width) ||
        h.BitmapInfo.bmiHeader.biHeight != static_cast<std::int32_t>(h.Height) ||
        static_cast<std::uint64_t>(h.RowStride()) * 8 < std::uint64_t{storedBits} * h.Width ||
        (hasAlpha && !h.AlphaPlane()))
        throw EPngInvalidIHDR();

    EncodeSource src;
    src.width = h.Width;
    src.height = h.Height;
    src.bitDepth = static_cast<std::uint8_t>(depth);
    src.colourType = h.ColourType;
    src.pixelRows = h.PixelRows();
    src.rowStride = static_cast<std::size_t>(h.RowStride());
    src.alphaPlane = h.AlphaPlane();
    src.lowBytePlane = depth == 16 ? h.LowBytePlane() : nullptr;
    src.gammaBackward = owner.GammaBackward.data();

    const TFilterSet filters = owner.FilterSet();
    const std::uint64_t limit = static_cast<std::uint64_t>(std::max(owner.IdatSizeLimit(), 65535));
    const unsigned rowBuffers = 2 + static_cast<unsigned>(std::popcount(filters & 0x1Eu));
    if (!platform::BuffersFit({limit, platform::CheckedMul(fullRowBytes, rowBuffers)}))
        throw platform::EOutOfMemory();

    RowFilter filter(fullRowBytes, rows::PixelStep(h.ColourType, depth), filters);
    const bool adam7 = owner.Interlacing() == TInterlaceMethod::Adam7;
    const std::uint64_t plane = std::uint64_t(h.RowStride()) * h.Height;
    const std::uint64_t storageBytes =
        plane + (hasAlpha ? std::uint64_t{h.Width} * h.Height : 0) + (src.lowBytePlane ? plane : 0);
    if (WriteWhole(stream, src, adam7, fullRowBytes, filter, owner.DeflateLevel(), limit,
                   storageBytes))
        return true;

    IdatStream zs(stream, owner.DeflateLevel(), static_cast<std::uint32_t>(limit));
    EncodeRows(src, adam7, fullRowBytes, filter, zs);
    zs.Finish();
    return true;
}

} // namespace pngimage
