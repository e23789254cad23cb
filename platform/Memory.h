// The one place that decides whether a picture fits in memory, before anything
// is allocated. A single buffer above 1 GiB, or one picture's buffers together
// above half of the machine's physical memory, is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace platform {

inline constexpr std::uint64_t kMaxSingleBuffer = std::uint64_t{1} << 30;

// a * b (* c), or nothing when the product overflows 64 bits.
std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b);
std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b, std::uint64_t c);

// Bytes of one row of `width` pixels at `bitsPerPixel`, padded to `alignment`
// bytes; nothing on overflow.
std::optional<std::uint64_t> RowBytes(std::uint64_t width, unsigned bitsPerPixel,
                                      unsigned alignment = 4);

// Whether buffers of these sizes (nothing = overflowed) may be held at once.
bool BuffersFit(std::initializer_list<std::optional<std::uint64_t>> sizes);

// Throws EOutOfResources unless BuffersFit.
void RequireBuffersFit(std::initializer_list<std::optional<std::uint64_t>> sizes);

// Half the physical memory, the budget of one picture's buffers together.
std::uint64_t PictureMemoryBudget();

// Asks the system to back the whole 2 MiB pages inside [p, p + size) with
// huge pages. Pictures are filled front to back once, and each 4 KiB page
// fault costs more than the filling itself. Only a hint: it may be refused.
void AdviseHugePages(void* p, std::size_t size) noexcept;

// Empty `v` with room for `size` elements, taken fresh from the system and
// advised as above; the caller fills it afterwards.
template <class Vector>
void ReservePictureStorage(Vector& v, std::size_t size) {
    Vector().swap(v);
    v.reserve(size);
    AdviseHugePages(v.data(), size * sizeof(typename Vector::value_type));
}

} // namespace platform
