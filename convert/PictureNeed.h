// What working on one picture file holds in memory at its peak, estimated
// from the file's header before anything is decoded, so that pictures worked
// on at once can share one memory budget.
#pragma once

#include "convert/uConvert.h"

#include <cstdint>
#include <string>

namespace convert {

// The file's bytes and the decoded picture (BMP, PNG, JPEG, HEIF or WebP, told by
// the file's first bytes; HEIF with libheif's decoding of the whole picture; a progressive JPEG
// also with its coefficients). A file without a readable header counts with its size alone: it
// fails before decoding. Never throws; a product that overflows gives UINT64_MAX.
std::uint64_t SourceMemoryNeed(const std::string& path);

// A conversion to `target`: the source and three more pictures of its size
// (the bitmap handed to the writer, the writer's own copy, and a PNG
// writer's work on it). A PNG file (by its extension) converted to BMP or
// JPEG is streamed in bands, without the picture, unless it is Adam7 or has
// a chunk after its image data that changes its pixels (read whole then).
std::uint64_t ConvertMemoryNeed(const std::string& path, PictureKind target);

// A resize to at most width x height: the source and the target twice (the
// working bitmap and the encoder's output).
std::uint64_t ResizeMemoryNeed(const std::string& path, int width, int height);

} // namespace convert
