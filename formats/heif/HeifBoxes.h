// The boxes of a HEIF file read by this program itself, before libheif
// decodes anything: the size each coded picture really has (from the HEVC
// sequence parameter set or the AV1 sequence header) against the size its
// `ispe` box claims, and the layout of a grid of tiles. libheif trusts the
// coded stream and finds a lie only after decoding all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace platform {

struct CodedSize {
    int width = 0, height = 0;
};

// The picture size of an HEVC sequence parameter set (the NAL unit with its
// two-byte header), after the conformance window; nothing when it is no
// SPS or cannot be read.
std::optional<CodedSize> HevcSpsSize(const std::uint8_t* nal, std::size_t size);

// The largest frame an AV1 sequence header OBU (with its header) allows.
std::optional<CodedSize> Av1SequenceHeaderSize(const std::uint8_t* obu, std::size_t size);

// What is wrong with the coded pictures and grids of a HEIF file, as a
// German cause; nothing when every coded picture is as large as its
// `ispe` says and every grid's tiles are of one size and cover it.
std::optional<std::string> HeifLayoutProblem(const std::uint8_t* data, std::size_t size);

// How the primary image is shown: its decoded picture (of the size its
// `ispe` states) cut to its clean aperture (`clap`), turned (`irot`) and
// mirrored (`imir`), each in the order the file lists them for it. Shown
// pixel (x, y) is decoded pixel origin + x * across + y * down.
struct HeifView {
    int decodedWidth = 0, decodedHeight = 0;
    int width = 0, height = 0; // as shown
    int originX = 0, originY = 0;
    int acrossX = 1, acrossY = 0;
    int downX = 0, downY = 1;
    // The primary image's alpha picture is cut, turned or mirrored by
    // properties of its own, which libheif 1.15 applies to it in any case.
    bool alphaTransformed = false;
    bool Identity() const {
        return width == decodedWidth && height == decodedHeight && originX == 0 && originY == 0 &&
               acrossX == 1 && acrossY == 0 && downX == 0 && downY == 1;
    }
};

// The view of the primary image, or a German cause why it has none.
std::variant<HeifView, std::string> HeifPrimaryView(const std::uint8_t* data, std::size_t size);

} // namespace platform
