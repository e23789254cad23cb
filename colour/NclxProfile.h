// The nclx colour description of a HEIF image as an ICC profile, made with
// LittleCMS, so that it goes to sRGB the way embedded profiles do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct heif_color_profile_nclx;

namespace platform {

// An ICC profile (RGB, D50 as ICC wants it) for the primaries and transfer
// an nclx box names; empty when that is sRGB already. Transfers that only
// describe a camera or a broadcast chain (BT.709, BT.601, BT.2020) are taken
// as the sRGB curve, as displays show such pictures; PQ and HLG are not
// tone-mapped and are taken the same way.
std::vector<std::uint8_t> NclxAsIcc(const heif_color_profile_nclx& nclx);

} // namespace platform
