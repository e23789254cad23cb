// The BMP file format: reading a picture from a BMP file and writing one.
//
// Read: the 14-byte file header ("BM"), then an OS/2 12-byte header or a
// Windows information header of 16, 40, 52, 56, 64, 108 or 124 bytes;
// uncompressed pictures of 1, 4, 8, 16, 24 or 32 bits per pixel, bit-field
// masks (compression 3) at 16 and 32 bits, run-length compression (8-bit
// and 4-bit) decoded into a 24-bit picture that keeps the file's bytes for
// writing back. The pixel data is taken to follow the colour table; data
// shorter than the header says leaves the rest of the picture black.
//
// Refused with EInvalidGraphic "Bitmap ist ungültig": no "BM", another
// header size, planes other than 1, other bits per pixel, compression other
// than 0 to 3 or not fitting the bits per pixel, masks that are zero only in
// part, overlap or are not contiguous, sizes of zero or below, a colour table
// longer than any BMP file, and a picture of more than 64 MiB of which the
// file holds less than 1/1024 after the colour table (a few bytes must not
// cost gigabytes). A file that ends inside its headers or colour table gives
// EReadError "Stream-Lesefehler"; a picture this machine cannot hold
// EOutOfResources; all before allocating. Each refusal carries, as its
// cause, a German sentence on what exactly is wrong (for the command line;
// the window keeps the two fixed texts).
//
// Run-length data: pixels past a row's width are dropped (some writers encode
// a row's padding as pixels), a run or a delta past the last row ends the
// decoding. Colour-table entries past 2^bits of an indexed picture, or past
// 256 of a deeper one, are skipped.
//
// Written: a 14-byte file header and a 40-byte information header (12 bytes
// for a picture read from an OS/2 file), masks, colour table, the rows in the
// picture's own order.
#pragma once

#include "colour/ColourProfile.h"
#include "picture/Bitmap.h"
#include "platform/Streams.h"

#include <functional>
#include <string>

namespace platform {

// Called with the picture's width and (absolute) height as soon as the
// headers are read and valid, before any pixel data: a reader for a target
// that cannot take such a picture raises that target's error.
using TBmpSizeCheck = std::function<void(int width, int height)>;

// Reads a BMP from the stream's position to its end; nothing left gives an
// empty picture.
TBitmap ReadBmp(TStream& stream, const TBmpSizeCheck& check = {});

// Reads a BMP file; with a check, its headers are read and checked before
// the rest of the file. `profile`, when given, receives the colour profile
// embedded in a version 5 header (BmpIccProfile).
TBitmap ReadBmpFile(const std::string& path, const TBmpSizeCheck& check = {},
                    EmbeddedProfile* profile = nullptr);

// The profile a BMP file's 124-byte header embeds (colour space "MBED"),
// from the file's bytes; damaged when it lies outside the file. A linked
// profile (a file name) is never opened: the picture counts as untagged.
EmbeddedProfile BmpIccProfile(std::span<const std::uint8_t> file);

// Writes the picture as a BMP (nothing for an empty picture).
void WriteBmp(const TBitmap& bitmap, TStream& stream);

// Writes a bottom-up BMP band by band as a picture's rows come from the top,
// without the whole picture in memory: each band goes straight to its place
// in the file, which keeps the bottom row first. `out` must take writes at
// any position (a file being created does). The bytes are those WriteBmp
// gives for the whole picture.
class TBmpRowWriter {
public:
    // Writes the headers of a picture of `height` rows in the format, width,
    // colour table and file fields of `layout` (a bottom-up picture; its
    // pixels are not used).
    TBmpRowWriter(TStream& out, const TBitmap& layout, int height);
    // Rows firstRow .. firstRow + band.Height() - 1, counted from the top: a
    // bottom-up picture of the layout's format and width.
    void WriteBand(const TBitmap& band, int firstRow);
    // Leaves the stream at the file's end; EInvalidGraphic unless every row
    // was written.
    void Finish();

private:
    TStream& out_;
    int height_;
    std::uint64_t stride_;
    std::uint64_t pixelsAt_ = 0;
    std::uint64_t rowsWritten_ = 0;
};

} // namespace platform
