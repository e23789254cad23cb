// A colour profile as a JPEG file carries it: APP2 segments, each holding the
// ICC_PROFILE signature, its piece's number, the count of pieces and the
// piece's bytes. Number and count are given for each piece, so that a test
// can break the numbering on purpose. Header only, so a benchmark and a fuzz
// target can use it without the test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace testsupport {

// "ICC_PROFILE" with its closing NUL, as the segments begin.
inline constexpr std::uint8_t kIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R',
                                                   'O', 'F', 'I', 'L', 'E', 0};

// What follows the segment's length field: signature, `number` of `count`
// (1-based as the file stores them), then `piece`.
inline std::vector<std::uint8_t> IccPayload(std::span<const std::uint8_t> piece, int number,
                                            int count) {
    std::vector<std::uint8_t> payload(std::begin(kIccSignature), std::end(kIccSignature));
    payload.push_back(static_cast<std::uint8_t>(number));
    payload.push_back(static_cast<std::uint8_t>(count));
    payload.insert(payload.end(), piece.begin(), piece.end());
    return payload;
}

// The whole segment: the APP2 marker, the length and the payload. A piece
// fits when it has at most 65519 bytes.
inline std::vector<std::uint8_t> IccSegment(std::span<const std::uint8_t> piece, int number,
                                            int count) {
    const std::size_t length = 2 + sizeof kIccSignature + 2 + piece.size();
    std::vector<std::uint8_t> segment = {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                         static_cast<std::uint8_t>(length)};
    const std::vector<std::uint8_t> payload = IccPayload(piece, number, count);
    segment.insert(segment.end(), payload.begin(), payload.end());
    return segment;
}

} // namespace testsupport
