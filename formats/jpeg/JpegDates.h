// The date a photo was taken, passed on without anything else of its EXIF
// block: no place (GPS), no serial numbers, no maker notes, no thumbnail.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// An APP1 segment (marker included) with a fresh EXIF block holding only the
// dates and times of the JPEG file `source` (DateTime, DateTimeOriginal,
// DateTimeDigitized, their SubSecTime and OffsetTime fields, each where the
// source has it) and Orientation 1: the pixels it goes with are upright.
std::vector<std::uint8_t> DateExifSegment(std::span<const std::uint8_t> source);

// `jpeg` with `segment` inserted after its start-of-image marker and any
// JFIF APP0 segment that follows it.
std::vector<std::uint8_t> WithSegment(std::span<const std::uint8_t> jpeg,
                                      std::span<const std::uint8_t> segment);

} // namespace platform
