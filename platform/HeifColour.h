// The colour description of a HEIF image turned into sRGB: an embedded ICC
// profile as it is, or nclx primaries and transfer made into an ICC profile
// with LittleCMS, and the 8-bit rows converted through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct heif_color_profile_nclx;

namespace platform {

// An ICC profile (RGB, D50 as ICC wants it) for the primaries and transfer
// an nclx box names; empty when that is sRGB already. Transfers that only
// describe a camera or a broadcast chain (BT.709, BT.601, BT.2020) are taken
// as the sRGB curve, as displays show such pictures; PQ and HLG are not
// tone-mapped and are taken the same way.
std::vector<std::uint8_t> NclxAsIcc(const heif_color_profile_nclx& nclx);

// Rows of blue, green, red into sRGB through a profile (relative
// colorimetric, black-point compensation). A profile that is empty,
// unreadable or not for RGB leaves the rows as they are.
class SrgbRows {
public:
    explicit SrgbRows(std::span<const std::uint8_t> icc);
    ~SrgbRows();
    SrgbRows(const SrgbRows&) = delete;
    SrgbRows& operator=(const SrgbRows&) = delete;

    bool Converts() const { return transform_ != nullptr; }
    // Converts `width` pixels in place; safe from several threads at once.
    void Convert(std::uint8_t* bgr, std::size_t width) const;

private:
    void* transform_ = nullptr;
};

} // namespace platform
