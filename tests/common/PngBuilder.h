// Hand-built PNG streams for the tests: chunks framed with their CRC (or a
// wrong one on purpose) and image data compressed with plain zlib calls.
#pragma once

#include "formats/png/pngimage.h"

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace pngtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Signature() { return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}; }

// One chunk; the CRC comes from zlib directly, independent of the codec.
inline Bytes Chunk(const std::string& type, const Bytes& data, bool breakCrc = false) {
    Bytes typeAndData = Concat({Text(type), data});
    auto crc = static_cast<std::uint32_t>(crc32(0, typeAndData.data(), static_cast<uInt>(typeAndData.size())));
    if (breakCrc) crc ^= 1;
    return Concat({Be32(static_cast<std::uint32_t>(data.size())), typeAndData, Be32(crc)});
}

inline Bytes Ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colourType,
                  std::uint8_t interlace = 0) {
    return Chunk("IHDR", Concat({Be32(w), Be32(h), {depth, colourType, 0, 0, interlace}}));
}

inline Bytes Iend() { return Chunk("IEND", {}); }

// zlib stream of the bytes; with a dictionary the stream asks for it.
inline Bytes Zlib(const Bytes& raw, int level = 6, const Bytes* dictionary = nullptr) {
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) throw std::runtime_error("deflateInit");
    if (dictionary) deflateSetDictionary(&z, dictionary->data(), static_cast<uInt>(dictionary->size()));
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The compressed data cut into IDAT chunks of at most `piece` bytes.
inline Bytes IdatChunks(const Bytes& compressed, std::size_t piece) {
    Bytes out;
    for (std::size_t i = 0; i < compressed.size(); i += piece) {
        Bytes part(compressed.begin() + static_cast<std::ptrdiff_t>(i),
                   compressed.begin() + static_cast<std::ptrdiff_t>(std::min(compressed.size(), i + piece)));
        auto c = Chunk("IDAT", part);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// A whole file: header, the given extra chunks, the image data in one IDAT, IEND.
inline Bytes Png(const Bytes& ihdr, const Bytes& rawRows, const Bytes& beforeIdat = {}) {
    return Concat({Signature(), ihdr, beforeIdat, Chunk("IDAT", Zlib(rawRows)), Iend()});
}

// Whether the exception is one of the codec's own classes.
inline bool IsCodecError(const std::exception& e) {
    using namespace pngimage;
    return dynamic_cast<const EPNGInvalidFileHeader*>(&e) || dynamic_cast<const EPngUnexpectedEnd*>(&e) ||
           dynamic_cast<const EPNGIHDRNotFirst*>(&e) || dynamic_cast<const EPNGUnknownCriticalChunk*>(&e) ||
           dynamic_cast<const EPNGNoImageData*>(&e) || dynamic_cast<const EPngInvalidCRC*>(&e) ||
           dynamic_cast<const EPngInvalidIHDR*>(&e) || dynamic_cast<const EPNGSizeExceeds*>(&e) ||
           dynamic_cast<const EPNGUnknownCompression*>(&e) || dynamic_cast<const EPNGUnknownInterlace*>(&e) ||
           dynamic_cast<const EPNGInvalidPalette*>(&e) || dynamic_cast<const EPNGMissingMultipleIDAT*>(&e) ||
           dynamic_cast<const EPNGZLIBError*>(&e) || dynamic_cast<const EPngError*>(&e) ||
           dynamic_cast<const EPNGHeaderNotPresent*>(&e) || dynamic_cast<const EPNGInvalidNewSize*>(&e) ||
           dynamic_cast<const EPNGOutMemory*>(&e);
}

inline void Load(pngimage::TPNGObject& png, const Bytes& file) {
    platform::TBytesStream stream(file);
    png.LoadFromStream(stream);
}

} // namespace pngtest
