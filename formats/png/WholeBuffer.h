// Internal to png/: what reading and writing the image data as one buffer
// share. libdeflate works on whole buffers only; its compressor and
// decompressor are made for one picture and freed with it, so pictures on
// several threads never share one.
#pragma once

#include "platform/Memory.h"

#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <new>

namespace pngimage::whole {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorFree>;

// The library picks its CPU-specific routines on first use by writing a
// global; doing that once here, under the static's lock, keeps pictures
// started on several threads at once from racing on it.
inline void PrepareLibdeflate() {
    static const bool ready = [] {
        std::uint8_t in[16] = {}, packed[64], out[16];
        Compressor c(libdeflate_alloc_compressor(1));
        Decompressor d(libdeflate_alloc_decompressor());
        if (!c || !d) return false;
        const std::size_t n =
            libdeflate_zlib_compress(c.get(), in, sizeof in, packed, sizeof packed);
        libdeflate_zlib_decompress(d.get(), packed, n, out, sizeof out, nullptr);
        libdeflate_crc32(0, in, sizeof in);
        return true;
    }();
    (void)ready;
}

// A buffer left unset, since it is written whole before it is read; large
// ones are advised onto huge pages like the picture's own storage. Null
// when the system has no room: the callers then take the streaming road.
inline std::unique_ptr<std::uint8_t[]> UnsetBuffer(std::uint64_t size) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                               std::uint8_t[static_cast<std::size_t>(size)]);
    if (buffer) platform::AdviseHugePages(buffer.get(), static_cast<std::size_t>(size));
    return buffer;
}

} // namespace pngimage::whole
