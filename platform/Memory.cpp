/*
 * Sizes are computed with CheckedMul and RowBytes, which give nothing on overflow. BuffersFit then
 * refuses nothing, any buffer over kMaxSingleBuffer, or a total over half the physical memory.
 * PixelBuffer allocates the approved block from the C allocator and advises huge pages.
 * MemoryBudget hands out Reservations in ticket order, and each Reservation gives its bytes back
 * through Give, which wakes the waiters.
 */
#include "Memory.h"

#include "Errors.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    auto ab = CheckedMul(a, b);
    return ab ? CheckedMul(*ab, c) : std::nullopt;
}

std::optional<std::uint64_t> RowBytes(std::uint64_t width, unsigned bitsPerPixel,
                                      unsigned alignment) {
    auto bits = CheckedMul(width, bitsPerPixel);
    // For example, width 3 at 24 bits gives 72 bits, which is 9 bytes, padded to 12 for alignment
    // 4; the check keeps the + 7 of the round-up from overflowing.
    if (!bits || *bits > UINT64_MAX - 7) return std::nullopt;
    std::uint64_t bytes = (*bits + 7) / 8;
    if (bytes > UINT64_MAX - alignment) return std::nullopt;
    return (bytes + alignment - 1) / alignment * alignment;
}

std::uint64_t PictureMemoryBudget() {
    static const std::uint64_t budget = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long pageSize = sysconf(_SC_PAGE_SIZE);
        // When sysconf reports no value, 2 GiB is used instead; the static lambda runs once, on
        // the first call.
        if (pages <= 0 || pageSize <= 0) return std::uint64_t{2} << 30;
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
    }();
    return budget;
}

bool BuffersFit(std::initializer_list<std::optional<std::uint64_t>> sizes) {
    std::uint64_t total = 0;
    for (const auto& s : sizes) {
        if (!s || *s > kMaxSingleBuffer) return false;
        total += *s; // cannot overflow: each term is at most 1 GiB
    }
    return total <= PictureMemoryBudget();
}

void AdviseHugePages(void* p, std::size_t size) noexcept {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    // begin rounds p up and end rounds p + size down to 2 MiB, so only whole huge pages are
    // advised: p at 1 MiB with 4 MiB gives [2 MiB, 4 MiB).
    const auto begin = (start + kHuge - 1) & ~(kHuge - 1);
    const auto end = (start + size) & ~(kHuge - 1);
    if (p && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void PixelBuffer::Free::operator()(std::uint8_t* p) const noexcept {
    std::free(p);
}

PixelBuffer PixelBuffer::Zeroed(std::size_t size) {
    // Zero bytes are asked for as one, so that a null pointer only ever means failure; size_ still
    // records 0.
    auto* p = static_cast<std::uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!p) return {};
    AdviseHugePages(p, size);
    return {p, size};
}

PixelBuffer PixelBuffer::Unset(std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (!p) return {};
    AdviseHugePages(p, size);
    return {p, size};
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) {
    if (!other.p_) return;
    PixelBuffer copy = Unset(other.size_);
    if (!copy) throw std::bad_alloc();
    if (other.size_) std::memcpy(copy.data(), other.data(), other.size_);
    *this = std::move(copy);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
    // The copy is made before the old block is freed, so a bad_alloc leaves *this unchanged.
    if (this != &other) *this = PixelBuffer(other);
    return *this;
}

bool PixelBuffer::operator==(const PixelBuffer& other) const {
    // Only sizes and bytes count, so a null buffer equals any buffer of size 0.
    return size_ == other.size_ && (size_ == 0 || std::memcmp(data(), other.data(), size_) == 0);
}

void PixelBuffer::Shrink(std::size_t size) noexcept {
    if (!p_ || size >= size_) return;
    // Shrinking in place never moves or fails in practice; should it fail,
    // the block simply stays as large as it was.
    if (auto* q = static_cast<std::uint8_t*>(std::realloc(p_.get(), size ? size : 1))) {
        (void)p_.release();
        p_.reset(q);
    }
    // size_ drops even when realloc fails, so the larger block is kept but only size bytes are
    // reachable.
    size_ = size;
}

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(other.budget_), bytes_(other.bytes_) {
    other.budget_ = nullptr;
    other.bytes_ = 0;
}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        Release();
        std::swap(budget_, other.budget_);
        std::swap(bytes_, other.bytes_);
    }
    return *this;
}

void MemoryBudget::Reservation::Release() noexcept {
    if (budget_) budget_->Give(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

MemoryBudget::Reservation MemoryBudget::Reserve(std::uint64_t bytes) {
    // A request above the total is cut down to it: with a total of 8 GiB, asking for 12 waits
    // until nothing is held, then holds 8.
    bytes = Clamped(bytes);
    std::unique_lock guard(lock_);
    const std::uint64_t ticket = nextTicket_++;
    // The ticket fixes the order: a request whose turn has come but does not fit blocks every
    // later one.
    freed_.wait(guard, [&] { return ticket == serving_ && held_ + bytes <= total_; });
    ++serving_;
    held_ += bytes;
    // The next in line may fit as well.
    freed_.notify_all();
    return Reservation(this, bytes);
}

std::optional<MemoryBudget::Reservation> MemoryBudget::TryReserve(std::uint64_t bytes) {
    bytes = Clamped(bytes);
    std::lock_guard guard(lock_);
    // A ticket taken but not yet served means someone waits; on success a ticket is drawn and
    // served at once, keeping both counters equal.
    if (nextTicket_ != serving_ || held_ + bytes > total_) return std::nullopt;
    ++nextTicket_;
    ++serving_;
    held_ += bytes;
    return Reservation(this, bytes);
}

std::uint64_t MemoryBudget::Held() const {
    std::lock_guard guard(lock_);
    return held_;
}

void MemoryBudget::Give(std::uint64_t bytes) noexcept {
    {
        std::lock_guard guard(lock_);
        held_ -= bytes;
    }
    // All waiters are woken after the lock is dropped, because only the one whose ticket equals
    // serving_ may go on.
    freed_.notify_all();
}

MemoryBudget& SharedPictureMemory() {
    static MemoryBudget budget(PictureMemoryBudget());
    return budget;
}

void RequireBuffersFit(std::initializer_list<std::optional<std::uint64_t>> sizes) {
    if (!BuffersFit(sizes)) throw EOutOfResources();
}

} // namespace platform
