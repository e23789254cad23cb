// The one place that decides whether a picture fits in memory, before anything
// is allocated. A single buffer above 1 GiB, or one picture's buffers together
// above half of the machine's physical memory, is refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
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

// Memory shared by pictures worked on at once: each takes what it needs
// before it begins and gives it back when done, so that the pictures in hand
// together stay within the total. Requests are served in the order they were
// made, so a large picture is not overtaken for ever by small ones. A need
// above the total waits until nothing else is held and then takes it all:
// such a picture runs alone, and its own checks decide whether it fits.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Held memory, given back when the object goes.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation() { Release(); }
        std::uint64_t Bytes() const { return bytes_; }
        void Release() noexcept;

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Waits until `bytes` (at most the total) are free and every earlier
    // request has been served, then holds them.
    Reservation Reserve(std::uint64_t bytes);
    // Holds `bytes` only if that is possible at once without overtaking a
    // waiting request.
    std::optional<Reservation> TryReserve(std::uint64_t bytes);

    std::uint64_t Total() const { return total_; }
    std::uint64_t Held() const;

private:
    void Give(std::uint64_t bytes) noexcept;
    std::uint64_t Clamped(std::uint64_t bytes) const { return bytes < total_ ? bytes : total_; }

    const std::uint64_t total_;
    mutable std::mutex lock_;
    std::condition_variable freed_;
    std::uint64_t held_ = 0;
    std::uint64_t nextTicket_ = 0, serving_ = 0;
};

// The budget of this process: PictureMemoryBudget() for all pictures in hand
// together.
MemoryBudget& SharedPictureMemory();

// Asks the system to back the whole 2 MiB pages inside [p, p + size) with
// huge pages. Pictures are filled front to back once, and each 4 KiB page
// fault costs more than the filling itself. Only a hint: it may be refused.
void AdviseHugePages(void* p, std::size_t size) noexcept;

// A picture's pixels in one block from the C allocator, so that the picture
// classes can hand a decoded picture to one another without copying it.
// Large blocks are advised onto huge pages (AdviseHugePages).
class PixelBuffer {
public:
    PixelBuffer() = default;
    // Every byte zero: calloc hands out untouched zero pages for large sizes.
    // Empty (null) when the system has no room.
    static PixelBuffer Zeroed(std::size_t size);
    // Left unset, for a caller that writes every byte first. Empty when the
    // system has no room.
    static PixelBuffer Unset(std::size_t size);

    PixelBuffer(const PixelBuffer& other);
    PixelBuffer& operator=(const PixelBuffer& other);
    PixelBuffer(PixelBuffer&&) noexcept = default;
    PixelBuffer& operator=(PixelBuffer&&) noexcept = default;

    explicit operator bool() const { return p_ != nullptr; }
    std::uint8_t* data() { return p_.get(); }
    const std::uint8_t* data() const { return p_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t& operator[](std::size_t i) { return p_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return p_[i]; }
    std::uint8_t* begin() { return p_.get(); }
    std::uint8_t* end() { return p_.get() + size_; }
    const std::uint8_t* begin() const { return p_.get(); }
    const std::uint8_t* end() const { return p_.get() + size_; }
    bool operator==(const PixelBuffer& other) const;

    // Gives up the bytes past `size` (no copy for large blocks).
    void Shrink(std::size_t size) noexcept;

private:
    struct Free {
        void operator()(std::uint8_t* p) const noexcept;
    };
    PixelBuffer(std::uint8_t* p, std::size_t size) : p_(p), size_(size) {}
    std::unique_ptr<std::uint8_t[], Free> p_;
    std::size_t size_ = 0;
};

// Empty `v` with room for `size` elements, taken fresh from the system and
// advised as above; the caller fills it afterwards.
template <class Vector> void ReservePictureStorage(Vector& v, std::size_t size) {
    Vector().swap(v);
    v.reserve(size);
    AdviseHugePages(v.data(), size * sizeof(typename Vector::value_type));
}

} // namespace platform
