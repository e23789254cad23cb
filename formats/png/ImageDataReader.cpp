// Decoding of the image data: one zlib stream across consecutive IDAT chunks,
// the row filters, Adam7, and the row stores into the header's storage.
//
// The stream is first inflated whole, in one call of libdeflate; only when
// that succeeds completely are its rows used. Anything else (a stream that
// ends early or runs on past the last row, damaged data, a wrong CRC) goes
// back to the start of the image data and through the streaming zlib reader,
// which is the one that decides what such a file gives and which error it
// raises, and when.
#include "pngimage.h"

#include "RowGeometry.h"
#include "WholeBuffer.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>

namespace pngimage {

namespace {

constexpr std::size_t kInputPiece = 65535;

// ---------------------------------------------------------------------------
// Row filters (filter method 0). r and p point at the row bytes, not at the
// filter byte; n bytes, s bytes per complete pixel.

void UnfilterSub(std::uint8_t* r, std::size_t n, std::size_t s) {
    for (std::size_t i = s; i < n; ++i)
        r[i] = static_cast<std::uint8_t>(r[i] + r[i - s]);
}

void UnfilterUp(std::uint8_t* r, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        r[i] = static_cast<std::uint8_t>(r[i] + p[i]);
}

template <std::size_t S>
void UnfilterAverageFixed(std::uint8_t* r, const std::uint8_t* p, std::size_t n) {
    unsigned a[S];
    for (std::size_t k = 0; k < S; ++k)
        a[k] = r[k] = static_cast<std::uint8_t>(r[k] + (p[k] >> 1));
    for (std::size_t i = S; i + S <= n; i += S)
        for (std::size_t k = 0; k < S; ++k)
            a[k] = r[i + k] = static_cast<std::uint8_t>(r[i + k] + ((p[i + k] + a[k]) >> 1));
}

void UnfilterAverage(std::uint8_t* r, const std::uint8_t* p, std::size_t n, std::size_t s) {
    if (n % s == 0 && n >= s) {
        switch (s) {
        case 3:
            return UnfilterAverageFixed<3>(r, p, n);
        case 4:
            return UnfilterAverageFixed<4>(r, p, n);
        case 6:
            return UnfilterAverageFixed<6>(r, p, n);
        case 8:
            return UnfilterAverageFixed<8>(r, p, n);
        default:
            break;
        }
    }
    const std::size_t lead = std::min(s, n);
    for (std::size_t i = 0; i < lead; ++i)
        r[i] = static_cast<std::uint8_t>(r[i] + (p[i] >> 1));
    for (std::size_t i = lead; i < n; ++i)
        r[i] = static_cast<std::uint8_t>(r[i] + ((p[i] + r[i - s]) >> 1));
}

// The pixel's bytes are independent chains; walking pixel by pixel with a
// fixed step keeps the left and upper-left bytes in registers.
template <std::size_t S>
void UnfilterPaethFixed(std::uint8_t* r, const std::uint8_t* p, std::size_t n) {
    int a[S], c[S];
    const std::size_t lead = std::min(S, n);
    for (std::size_t i = 0; i < lead; ++i) {
        r[i] = static_cast<std::uint8_t>(r[i] + p[i]);
        a[i] = r[i];
        c[i] = p[i];
    }
    for (std::size_t i = S; i + S <= n; i += S) {
        for (std::size_t k = 0; k < S; ++k) {
            const int b = p[i + k];
            a[k] = static_cast<std::uint8_t>(r[i + k] + rows::PaethPredictor(a[k], b, c[k]));
            r[i + k] = static_cast<std::uint8_t>(a[k]);
            c[k] = b;
        }
    }
}

#if defined(__SSE2__)
// S <= 8 bytes as 16-bit lanes, and back (the lanes hold 0 to 255).
template <std::size_t S> inline __m128i LoadLanes(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, S);
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_setzero_si128());
}
template <std::size_t S> inline void StoreLanes(std::uint8_t* p, __m128i x) {
    const auto v = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(x, x)));
    std::memcpy(p, &v, S);
}

// The predictor of rows::PaethPredictor on all bytes of a pixel at once:
// one chain of a dozen instructions a pixel in place of one a byte. That
// chain is longer than the scalar one, which runs a byte's chains side by
// side: measured on 12-megapixel photos it pays for 16-bit pixels (6 and 8
// bytes, 40 % less time) and loses a quarter for 3 bytes. The first pixel,
// with a and c zero, gets b, as the filter wants.
template <std::size_t S>
void UnfilterPaethLanes(std::uint8_t* r, const std::uint8_t* p, std::size_t n) {
    const __m128i zero = _mm_setzero_si128(), byte = _mm_set1_epi16(0xFF);
    const auto abs = [&](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
    __m128i a = zero, c = zero;
    for (std::size_t i = 0; i + S <= n; i += S) {
        const __m128i b = LoadLanes<S>(p + i);
        const __m128i pa = abs(_mm_sub_epi16(b, c));
        const __m128i pb = abs(_mm_sub_epi16(a, c));
        const __m128i pc = abs(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        const __m128i toB = _mm_cmplt_epi16(pb, pa);
        const __m128i ab = _mm_or_si128(_mm_and_si128(toB, b), _mm_andnot_si128(toB, a));
        const __m128i toC = _mm_cmplt_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i predicted = _mm_or_si128(_mm_and_si128(toC, c), _mm_andnot_si128(toC, ab));
        a = _mm_and_si128(_mm_add_epi16(LoadLanes<S>(r + i), predicted), byte);
        StoreLanes<S>(r + i, a);
        c = b;
    }
}
#endif

// Pixels of 16-bit samples (6 and 8 bytes).
template <std::size_t S>
void UnfilterPaethWide(std::uint8_t* r, const std::uint8_t* p, std::size_t n) {
#if defined(__SSE2__)
    UnfilterPaethLanes<S>(r, p, n);
#else
    UnfilterPaethFixed<S>(r, p, n);
#endif
}

void UnfilterPaeth(std::uint8_t* r, const std::uint8_t* p, std::size_t n, std::size_t s) {
    if (n % s == 0) {
        switch (s) {
        case 1:
            return UnfilterPaethFixed<1>(r, p, n);
        case 2:
            return UnfilterPaethFixed<2>(r, p, n);
        case 3:
            return UnfilterPaethFixed<3>(r, p, n);
        case 4:
            return UnfilterPaethFixed<4>(r, p, n);
        case 6:
            return UnfilterPaethWide<6>(r, p, n);
        case 8:
            return UnfilterPaethWide<8>(r, p, n);
        default:
            break;
        }
    }
    const std::size_t lead = std::min(s, n);
    for (std::size_t i = 0; i < lead; ++i)
        r[i] = static_cast<std::uint8_t>(r[i] + p[i]);
    for (std::size_t i = lead; i < n; ++i)
        r[i] = static_cast<std::uint8_t>(r[i] + rows::PaethPredictor(r[i - s], p[i], p[i - s]));
}

void UnfilterRow(std::uint8_t* row, const std::uint8_t* previous, std::size_t n, std::size_t s) {
    std::uint8_t* r = row + 1;
    const std::uint8_t* p = previous + 1;
    switch (row[0]) {
    case 1:
        UnfilterSub(r, n, s);
        break;
    case 2:
        UnfilterUp(r, p, n);
        break;
    case 3:
        UnfilterAverage(r, p, n, s);
        break;
    case 4:
        UnfilterPaeth(r, p, n, s);
        break;
    default:
        break; // None, or an unknown type: the row is used as it is
    }
}

// Sample k of a row of d-bit samples (d = 1, 2, 4).
inline unsigned PackedSample(const std::uint8_t* row, std::uint32_t k, unsigned d) {
    const std::uint32_t bit = k * d;
    return (row[bit >> 3] >> (8 - d - (bit & 7))) & ((1u << d) - 1);
}

// ---------------------------------------------------------------------------

class Reader {
public:
    Reader(TStream& stream, TChunkIHDR& header, std::uint32_t length)
        : stream_(stream), header_(header), owner_(header.Owner()), gamma_(owner_.GammaForward) {
        input_.resize(kInputPiece);
        if (inflateInit(&z_) != Z_OK) throw EPNGZLIBError(Z_MEM_ERROR);
        runningCrc_ = Crc32Update(0xFFFFFFFFu, reinterpret_cast<const std::uint8_t*>("IDAT"), 4);
        chunkEnd_ = stream_.Position() + length;
    }
    ~Reader() { inflateEnd(&z_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void ReadImage() {
        const std::uint64_t fullRowBytes = header_.RowByteCount(header_.Width);
        step_ = header_.PixelStep();
        // Two rows of at most 65535 x 8 bytes each: no memory check needed.
        rows_[0].assign(fullRowBytes + 1, 0);
        rows_[1].assign(fullRowBytes + 1, 0);
        current_ = 1;
        if (ReadWhole()) return;
        complete_ =
            owner_.Interlacing() == TInterlaceMethod::Adam7 ? ReadPasses() : ReadSequential();
        FinishChunk();
    }

    // The picture without Adam7 in bands of `bandRows` rows through the
    // streaming reader, each band stored in the header's band storage and
    // then given to `deliver` with its first row.
    template <class Deliver> void ReadBands(std::uint32_t bandRows, Deliver deliver) {
        const std::uint32_t w = header_.Width, h = header_.Height;
        const std::size_t n = header_.RowByteCount(w);
        step_ = header_.PixelStep();
        rows_[0].assign(n + 1, 0);
        rows_[1].assign(n + 1, 0);
        current_ = 1;
        // The low bytes of 16-bit samples go nowhere: a band is handed over
        // as the bitmap, which has none.
        if (header_.BitDepth == 16) lowScratch_.assign(std::size_t(header_.RowStride()), 0);
        {
            struct Restore {
                TChunkIHDR& header;
                std::uint32_t height;
                ~Restore() { header.EndBands(height); }
            } restore{header_, h};
            complete_ = true;
            for (std::uint32_t first = 0; first < h && complete_; first += bandRows) {
                const std::uint32_t count = std::min(bandRows, h - first);
                header_.UseBandStorage(count);
                for (std::uint32_t k = 0; k < count; ++k) {
                    if (!NextRow(n)) {
                        complete_ = false; // FinishChunk raises the error
                        break;
                    }
                    StoreRow(rows_[current_].data() + 1, k, 0, 1, w);
                    current_ ^= 1;
                }
                if (complete_) deliver(first);
            }
        }
        FinishChunk();
    }

private:
    // --- The whole stream in one call -------------------------------------

    struct Piece {
        std::uint64_t position, length;
    };

    // The data of the IDAT chunks from here on that follow one another and
    // are complete in the stream. Leaves the stream where it stood.
    std::vector<Piece> ConsecutiveIdats(std::uint32_t firstLength) {
        std::vector<Piece> pieces;
        const std::uint64_t start = stream_.Position(), size = stream_.Size();
        std::uint64_t position = start, length = firstLength;
        while (position <= size && length + 4 <= size - position) {
            pieces.push_back({position, length});
            position += length + 4;
            std::uint8_t head[8];
            stream_.Seek(position);
            if (stream_.Read(head, 8) != 8 || std::memcmp(head + 4, "IDAT", 4) != 0) break;
            length = ReadBE32(head);
            position += 8;
        }
        stream_.Seek(start);
        return pieces;
    }

    // Gathers the pieces into `out`, checking each chunk's CRC; false at the first mismatch.
    bool GatherPieces(const std::vector<Piece>& pieces, std::uint8_t* out) {
        for (const Piece& p : pieces) {
            const auto n = static_cast<std::size_t>(p.length);
            stream_.Seek(p.position);
            std::uint8_t stored[4];
            if (stream_.Read(out, n) != n || stream_.Read(stored, 4) != 4) return false;
            if (ReadBE32(stored) != ChunkCrc(ChunkName("IDAT"), out, n)) return false;
            out += n;
        }
        return true;
    }

    // Reads the picture with libdeflate; false, with the stream where it
    // stood and the storage still all zero, on anything but full success,
    // and also when the buffers it needs besides the storage would make the
    // load hold more than the streaming reader's two rows are worth: with
    // the bytes read (the stream's size), at most a quarter more than the
    // storage itself.
    bool ReadWhole() {
        const std::uint64_t start = stream_.Position();
        const bool adam7 = owner_.Interlacing() == TInterlaceMethod::Adam7;
        const std::uint64_t inflated = rows::ImageDataSize(header_.ColourType, header_.BitDepth,
                                                           header_.Width, header_.Height, adam7);
        if (inflated == 0) return false;
        const std::vector<Piece> pieces =
            ConsecutiveIdats(static_cast<std::uint32_t>(chunkEnd_ - start));
        std::uint64_t compressed = 0;
        for (const Piece& p : pieces)
            compressed += p.length;
        if (compressed == 0) return false;

        const std::uint64_t h = header_.Height;
        const std::uint64_t q = std::uint64_t(header_.RowStride());
        const std::uint64_t plane = q * h;
        const std::uint64_t alpha = header_.AlphaPlane() ? std::uint64_t{header_.Width} * h : 0;
        const std::uint64_t low = header_.LowBytePlane() ? plane : 0;
        const std::uint64_t storage = plane + alpha + low;
        // Without Adam7 the rows are inflated into the storage itself (a
        // larger block when a file row is longer than a stored one) and the
        // compressed data waits in a buffer of its own; with Adam7 the
        // compressed data waits in the storage when it fits and the rows
        // are inflated beside it.
        const std::uint64_t larger = adam7 ? 0 : std::max(inflated, plane);
        const std::uint64_t extra = adam7 ? inflated + (compressed <= plane ? 0 : compressed)
                                          : compressed + (larger - plane);
        if (stream_.Size() + extra > storage + storage / 4) return false;
        if (!platform::BuffersFit({plane, alpha, low, inflated, compressed, larger})) return false;
        if (!adam7) return ReadWholeIntoStorage(pieces, compressed, inflated);

        const bool inStorage = compressed <= plane;
        std::unique_ptr<std::uint8_t[]> ownInput;
        std::uint8_t* input = header_.PixelRows();
        if (!inStorage && !(ownInput = whole::UnsetBuffer(compressed))) return false;
        if (ownInput) input = ownInput.get();
        const auto rowsBuffer = whole::UnsetBuffer(inflated);
        if (!rowsBuffer) return false;
        bool inflatedAll;
        {
            // The storage is zero again however this ends, as the streaming
            // reader and the rows never delivered expect it.
            struct Clear {
                std::uint8_t* p;
                std::size_t n;
                ~Clear() { std::memset(p, 0, n); }
            } clear{input, inStorage ? static_cast<std::size_t>(compressed) : 0};
            inflatedAll = Inflate(pieces, input, compressed, rowsBuffer.get(), inflated);
        }
        if (!inflatedAll) {
            stream_.Seek(start);
            return false;
        }
        StoreAll(rowsBuffer.get());
        SkipPieces(pieces);
        return true;
    }

    // Gathers the pieces into `input` and inflates them into exactly
    // `inflated` bytes at `out`.
    bool Inflate(const std::vector<Piece>& pieces, std::uint8_t* input, std::uint64_t compressed,
                 std::uint8_t* out, std::uint64_t inflated) {
        whole::PrepareLibdeflate();
        const whole::Decompressor d(libdeflate_alloc_decompressor());
        return d && GatherPieces(pieces, input) &&
               libdeflate_zlib_decompress(d.get(), input, static_cast<std::size_t>(compressed), out,
                                          static_cast<std::size_t>(inflated),
                                          nullptr) == LIBDEFLATE_SUCCESS;
    }

    void SkipPieces(const std::vector<Piece>& pieces) {
        const Piece& last = pieces.back();
        stream_.Seek(last.position + last.length + 4);
    }

    // A picture without Adam7, inflated into the block that becomes its
    // pixel rows and turned into the stored layout there: the storage holds
    // rows bottom-up, RowStride (q) bytes each, the inflated data top-down,
    // p = row bytes + 1 each. Rows are unfiltered in place, then stored in
    // pairs (y, height - 1 - y) through two row buffers. With the inflated
    // rows placed so that their middle meets the middle of the stored ones,
    // no pair is written over rows not yet read: from the outside in when a
    // stored row is at least as long (q >= p), from the inside out when it
    // is shorter, where the stored rows begin inside the block and are moved
    // to its start at the end.
    bool ReadWholeIntoStorage(const std::vector<Piece>& pieces, std::uint64_t compressed,
                              std::uint64_t inflated) {
        const std::uint64_t start = stream_.Position();
        const std::uint32_t w = header_.Width, h = header_.Height;
        const std::size_t n = static_cast<std::size_t>(header_.RowByteCount(w));
        const std::uint64_t p = n + 1, q = std::uint64_t(header_.RowStride());
        const std::uint64_t plane = q * h;
        const std::uint64_t half = h / 2;
        const bool outsideIn = q >= p;
        const std::uint64_t inflatedAt = outsideIn ? half * (q - p) : 0;
        const std::uint64_t storedAt = outsideIn ? 0 : half * (p - q);

        const auto input = whole::UnsetBuffer(compressed);
        if (!input) return false;
        platform::PixelBuffer larger;
        if (!outsideIn &&
            !(larger = platform::PixelBuffer::Unset(static_cast<std::size_t>(inflated))))
            return false;
        std::uint8_t* block = outsideIn ? header_.PixelRows() : larger.data();
        if (!Inflate(pieces, input.get(), compressed, block + inflatedAt, inflated)) {
            // The storage is zero again, as the streaming reader expects it.
            if (outsideIn) std::memset(block, 0, static_cast<std::size_t>(plane));
            stream_.Seek(start);
            return false;
        }

        auto fileRow = [&](std::uint64_t y) { return block + inflatedAt + y * p; };
        const std::uint8_t* previous = rows_[current_ ^ 1].data(); // all zero
        for (std::uint32_t y = 0; y < h; ++y) {
            UnfilterRow(fileRow(y), previous, n, step_);
            previous = fileRow(y);
        }
        std::uint8_t* first = rows_[0].data();
        std::uint8_t* second = rows_[1].data();
        // Whole bytes are written over; packed samples are or-ed into
        // zeros; the padding stays zero.
        const unsigned bits = header_.StoredBitsPerPixel();
        const std::size_t written = bits < 8 ? 0 : (std::size_t(bits) * w + 7) / 8;
        auto store = [&](const std::uint8_t* src, std::uint32_t y) {
            std::uint8_t* out = block + storedAt + (h - 1 - y) * q;
            std::memset(out + written, 0, static_cast<std::size_t>(q) - written);
            StoreRowInto(out, src, y, 0, 1, w);
        };
        auto storePair = [&](std::uint32_t top) {
            const std::uint32_t bottom = h - 1 - top;
            std::memcpy(first, fileRow(top) + 1, n);
            if (bottom != top) std::memcpy(second, fileRow(bottom) + 1, n);
            store(first, top);
            if (bottom != top) store(second, bottom);
        };
        if (outsideIn) {
            for (std::uint32_t top = 0; top <= (h - 1) / 2; ++top)
                storePair(top);
        } else {
            for (std::uint32_t top = (h - 1) / 2 + 1; top-- > 0;)
                storePair(top);
            std::memmove(block, block + storedAt, static_cast<std::size_t>(plane));
            larger.Shrink(static_cast<std::size_t>(plane));
            header_.ReplacePixelRows(std::move(larger));
        }
        SkipPieces(pieces);
        return true;
    }

    // Unfilters the inflated Adam7 passes in place, each row against the one
    // before it (the first of a pass against a zero row), and stores them.
    void StoreAll(std::uint8_t* row) {
        const std::uint32_t w = header_.Width, h = header_.Height;
        const std::uint8_t* zero = rows_[current_ ^ 1].data();
        for (const rows::Adam7Pass& pass : rows::kAdam7Passes) {
            if (!pass.HasPixels(w, h)) continue;
            const std::uint32_t passWidth = pass.Width(w);
            const std::size_t n = header_.RowByteCount(passWidth);
            const std::uint8_t* previous = zero;
            for (std::uint32_t y = pass.firstRow; y < h;
                 y += pass.rowStep, previous = row, row += n + 1) {
                UnfilterRow(row, previous, n, step_);
                StoreRow(row + 1, y, pass.firstColumn, pass.columnStep, passWidth);
            }
        }
    }

    // --- The streaming reader ---------------------------------------------

    bool ReadSequential() {
        const std::size_t n = header_.RowByteCount(header_.Width);
        for (std::uint32_t y = 0; y < header_.Height; ++y) {
            if (!NextRow(n)) return false;
            StoreRow(rows_[current_].data() + 1, y, 0, 1, header_.Width);
            current_ ^= 1;
        }
        return true;
    }

    bool ReadPasses() {
        for (const rows::Adam7Pass& pass : rows::kAdam7Passes) {
            if (!pass.HasPixels(header_.Width, header_.Height)) continue;
            const std::uint32_t passWidth = pass.Width(header_.Width);
            const std::size_t n = header_.RowByteCount(passWidth);
            std::fill_n(rows_[current_ ^ 1].data(), n + 1, 0);
            if (n == 0) continue;
            for (std::uint32_t y = pass.firstRow; y < header_.Height; y += pass.rowStep) {
                if (!NextRow(n)) return false;
                StoreRow(rows_[current_].data() + 1, y, pass.firstColumn, pass.columnStep,
                         passWidth);
                current_ ^= 1;
            }
        }
        return true;
    }

    // Reads and unfilters the next row of n bytes; false when the data ran out.
    bool NextRow(std::size_t n) {
        std::uint8_t* row = rows_[current_].data();
        if (ReadInflated(row, n + 1) != n + 1) return false;
        UnfilterRow(row, rows_[current_ ^ 1].data(), n, step_);
        return true;
    }

    std::size_t ReadInflated(std::uint8_t* destination, std::size_t count) {
        if (streamEnded_) throw EPNGZLIBError(Z_STREAM_END);
        z_.next_out = destination;
        z_.avail_out = static_cast<uInt>(count);
        while (z_.avail_out > 0) {
            // Empty IDAT chunks are stepped over like any used-up one.
            while (z_.avail_in == 0 && stream_.Position() >= chunkEnd_)
                NextChunk();
            if (z_.avail_in == 0) {
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(chunkEnd_ - stream_.Position(), kInputPiece));
                const std::size_t got = stream_.Read(input_.data(), want);
                runningCrc_ = Crc32Update(runningCrc_, input_.data(), got);
                z_.next_in = input_.data();
                z_.avail_in = static_cast<uInt>(got);
                if (got == 0) return count - z_.avail_out;
            }
            const uInt inBefore = z_.avail_in, outBefore = z_.avail_out;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                streamEnded_ = true;
                // The stream ended with rows still missing: a failure, never a short picture.
                if (z_.avail_out > 0) throw EPNGZLIBError(rc);
            } else if (rc != Z_OK) {
                throw EPNGZLIBError(rc);
            } else if (z_.avail_in == inBefore && z_.avail_out == outBefore) {
                throw EPNGZLIBError(Z_BUF_ERROR);
            }
        }
        return count;
    }

    // The current IDAT chunk is used up: check its CRC and enter the next one.
    void NextChunk() {
        CheckCrc();
        std::uint8_t head[8];
        if (stream_.Read(head, 8) != 8)
            throw EPNGMissingMultipleIDAT("Die PNG-Datei endet mitten in ihren Bilddaten; sie ist "
                                          "unvollständig");
        if (std::memcmp(head + 4, "IDAT", 4) != 0) throw EPNGMissingMultipleIDAT();
        runningCrc_ = Crc32Update(0xFFFFFFFFu, head + 4, 4);
        chunkEnd_ = stream_.Position() + ReadBE32(head);
    }

    void CheckCrc() {
        std::uint8_t stored[4];
        if (stream_.Read(stored, 4) != 4)
            throw EPngInvalidCRC("Die PNG-Datei endet mitten in ihren Bilddaten; sie ist "
                                 "unvollständig");
        if (ReadBE32(stored) != ~runningCrc_)
            throw EPngInvalidCRC("Die Prüfsumme eines Bilddatenblocks (IDAT) stimmt nicht; die "
                                 "Datei ist beschädigt");
    }

    // The rows are complete (or the data ran out): the rest of the current
    // chunk's data still belongs to its CRC, so read it before comparing.
    void FinishChunk() {
        while (stream_.Position() < chunkEnd_) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(chunkEnd_ - stream_.Position(), kInputPiece));
            const std::size_t got = stream_.Read(input_.data(), want);
            if (got == 0) break;
            runningCrc_ = Crc32Update(runningCrc_, input_.data(), got);
        }
        CheckCrc();
        // Rows can only be missing when the stream ran dry, which the CRC
        // read above cannot survive; guard it all the same.
        if (!complete_) throw EPngInvalidCRC();
    }

    // Puts pass pixels 0 .. count-1 of one unfiltered row into picture row y,
    // pixel k at column x0 + k * dx.
    void StoreRow(const std::uint8_t* src, std::uint32_t y, std::uint32_t x0, std::uint32_t dx,
                  std::uint32_t count) {
        StoreRowInto(header_.PixelRow(y), src, y, x0, dx, count);
    }

    // The same, with picture row y's pixel row at `out`.
    void StoreRowInto(std::uint8_t* out, const std::uint8_t* src, std::uint32_t y, std::uint32_t x0,
                      std::uint32_t dx, std::uint32_t count) {
        std::uint8_t* alpha = header_.AlphaRow(y);
        std::uint8_t* low = header_.LowByteRow(y);
        if (!low) low = lowScratch_.data(); // bands keep no low bytes
        const TGammaTable& g = gamma_;
        const unsigned d = header_.BitDepth;
        switch (header_.ColourType) {
        case 0:
        case 3:
            if (d == 16) { // grey only
                for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx) {
                    out[x] = src[2 * k];
                    low[x] = src[2 * k + 1];
                }
            } else if (d == 8) {
                if (dx == 1)
                    std::memcpy(out, src, count);
                else
                    for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx)
                        out[x] = src[k];
            } else if (d == 2) {
                // Stored at 4 bits: a palette index as it is, a grey sample v
                // as v * 5, the step of the 16-step ramp showing v's grey.
                const unsigned scale = header_.ColourType == 0 ? 5 : 1;
                for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx)
                    out[x >> 1] |= static_cast<std::uint8_t>(PackedSample(src, k, 2) * scale
                                                             << ((x & 1) ? 0 : 4));
            } else if (dx == 1) {
                std::memcpy(out, src, (std::size_t(count) * d + 7) / 8);
            } else if (d == 4) {
                for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx)
                    out[x >> 1] |=
                        static_cast<std::uint8_t>(PackedSample(src, k, 4) << ((x & 1) ? 0 : 4));
            } else { // d == 1
                for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx)
                    out[x >> 3] |=
                        static_cast<std::uint8_t>(PackedSample(src, k, 1) << (7 - (x & 7)));
            }
            break;
        case 4:
            if (d == 8) {
                for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx) {
                    out[x] = src[2 * k];
                    alpha[x] = src[2 * k + 1];
                }
            } else {
                for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx) {
                    out[x] = src[4 * k];
                    low[x] = src[4 * k + 1];
                    alpha[x] = src[4 * k + 2];
                }
            }
            break;
        case 2:
            if (d == 8 && identityGamma_) {
                std::uint8_t* o = out + 3 * x0;
                const std::size_t ostep = 3 * std::size_t(dx);
                for (std::uint32_t k = 0; k < count; ++k, src += 3, o += ostep) {
                    const std::uint8_t red = src[0];
                    o[0] = src[2];
                    o[1] = src[1];
                    o[2] = red;
                }
            } else if (d == 8) {
                std::uint8_t* o = out + 3 * x0;
                const std::size_t ostep = 3 * std::size_t(dx);
                for (std::uint32_t k = 0; k < count; ++k, src += 3, o += ostep) {
                    o[0] = g[src[2]];
                    o[1] = g[src[1]];
                    o[2] = g[src[0]];
                }
            } else {
                for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx, src += 6) {
                    std::uint8_t* o = out + 3 * std::size_t(x);
                    std::uint8_t* l = low + 3 * std::size_t(x);
                    o[0] = g[src[4]], l[0] = g[src[5]];
                    o[1] = g[src[2]], l[1] = g[src[3]];
                    o[2] = g[src[0]], l[2] = g[src[1]];
                }
            }
            break;
        case 6:
            if (d == 8) {
                for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx, src += 4) {
                    std::uint8_t* o = out + 3 * std::size_t(x);
                    o[0] = g[src[2]];
                    o[1] = g[src[1]];
                    o[2] = g[src[0]];
                    alpha[x] = src[3];
                }
            } else if (identityGamma_) {
                for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx, src += 8) {
                    std::uint8_t* o = out + 3 * std::size_t(x);
                    std::uint8_t* l = low + 3 * std::size_t(x);
                    o[0] = src[4], l[0] = src[5];
                    o[1] = src[2], l[1] = src[3];
                    o[2] = src[0], l[2] = src[1];
                    alpha[x] = src[6];
                }
            } else {
                for (std::uint32_t k = 0, x = x0; k < count; ++k, x += dx, src += 8) {
                    std::uint8_t* o = out + 3 * std::size_t(x);
                    std::uint8_t* l = low + 3 * std::size_t(x);
                    o[0] = g[src[4]], l[0] = g[src[5]];
                    o[1] = g[src[2]], l[1] = g[src[3]];
                    o[2] = g[src[0]], l[2] = g[src[1]];
                    alpha[x] = src[6];
                }
            }
            break;
        default:
            break; // refused when the header was read
        }
    }

    TStream& stream_;
    TChunkIHDR& header_;
    TPNGObject& owner_;
    const TGammaTable gamma_; // a copy: one lookup table hot in cache
    const bool identityGamma_ = [this] {
        for (int i = 0; i < 256; ++i)
            if (gamma_[i] != i) return false;
        return true;
    }();
    z_stream z_{};
    std::vector<std::uint8_t> input_;
    std::uint64_t chunkEnd_ = 0;
    std::uint32_t runningCrc_ = 0;
    std::vector<std::uint8_t> rows_[2];
    std::vector<std::uint8_t> lowScratch_;
    unsigned current_ = 1;
    unsigned step_ = 1;
    bool streamEnded_ = false;
    bool complete_ = false;
};

} // namespace

bool TChunkIDAT::ReadBody(TStream& stream, const TChunkName&, std::uint32_t length) {
    TChunkIHDR& header = OwnerHeader();
    if (header.UsesPalette() && (header.ColourType == 0 || header.ColourType == 4))
        Owner().SetPalette(header.MakeGreyPalette(header.StoredBitsPerPixel()));
    if (!header.HasStorage()) throw EPngInvalidIHDR();
    Reader reader(stream, header, length);
    TPNGObject& owner = Owner();
    if (owner.bandReceiver_ && owner.Interlacing() == TInterlaceMethod::None) {
        const std::uint32_t height = header.Height;
        platform::TBitmap band;
        reader.ReadBands(owner.bandRows_, [&](std::uint32_t first) {
            owner.ToBitmap(band, true);
            owner.bandReceiver_->Band(owner, height, first, band);
        });
        owner.bandsHandedOver_ = true;
    } else {
        reader.ReadImage();
    }
    return true;
}

} // namespace pngimage
