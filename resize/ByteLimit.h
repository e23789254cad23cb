// The highest JPEG quality whose file stays within a size in bytes, found
// with few encodings: each try predicts the quality from the sizes seen so
// far instead of halving the range blindly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace resize {

// The lowest quality --max-bytes goes down to before a picture is refused.
inline constexpr int kLowestLimitQuality = 20;

struct QualitySearch {
    std::optional<int> quality;   // the highest that fits; none when not even `lowest` fits
    std::uint64_t lowestSize = 0; // the size at `lowest`, when tried
    int encodings = 0;
};

// Searches [lowest, highest] for the highest quality q with sizeAt(q) <=
// limit, trying `highest` first. The size is taken to grow with the quality;
// the answer's neighbour q + 1 (when within range) has been tried and does
// not fit.
QualitySearch HighestQualityWithin(const std::function<std::uint64_t(int quality)>& sizeAt,
                                   std::uint64_t limit, int lowest, int highest);

} // namespace resize
