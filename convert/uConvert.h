// Conversion of one picture file between BMP, PNG and JPEG through a bitmap.
#pragma once

#include "colour/ColourProfile.h"
#include "picture/Bitmap.h"

#include <cstdint>
#include <memory>
#include <string>

namespace convert {

// The target format of a conversion.
using PictureKind = unsigned;
inline constexpr PictureKind pkBmp = 1;
inline constexpr PictureKind pkPng = 2;
inline constexpr PictureKind pkJpg = 3;

// Rows of a PNG picture per band when it is converted to BMP or JPEG while
// it is decoded: a row group of the JPEG encoder (16 rows at 4:2:0), small
// enough to stay in the cache.
inline constexpr std::uint32_t kPngBandRows = 16;
// Whether converting `source` (read by its extension) into `kind` takes
// that road: a PNG file into BMP or JPEG. Adam7 pictures and files with a
// colour chunk after the image data still end up read whole.
bool ConvertsInBands(const std::string& source, PictureKind kind);

// Reads `source` with the reader its own extension names (".bmp", ".png",
// ".jpg", ".jpeg", ".heic", ".heif", ".hif", ".avif", ".webp", any letter case) and writes it to `destination` in the
// format `kind` names; a destination without an extension gets the kind's.
// Raises on every failure and catches none; an existing destination is
// replaced only by a complete file. The picture is turned into sRGB by its
// embedded colour profile.
void ConvertPicture(const std::string& source, const std::string& destination, PictureKind kind);
// The same, and `notes` learns of an unusable profile and of an animation's
// frames left out.
void ConvertPictureNoting(const std::string& source, const std::string& destination,
                          PictureKind kind, platform::ReadNotes& notes);

// Each reader returns a new bitmap that the caller owns, in sRGB (see above).
std::unique_ptr<platform::TBitmap> LoadBmpPicture(const std::string& path,
                                                  platform::ReadNotes* notes = nullptr);
std::unique_ptr<platform::TBitmap> LoadPngPicture(const std::string& path,
                                                  platform::ReadNotes* notes = nullptr);
std::unique_ptr<platform::TBitmap> LoadJpgPicture(const std::string& path,
                                                  platform::ReadNotes* notes = nullptr);
std::unique_ptr<platform::TBitmap> LoadHeifPicture(const std::string& path,
                                                   platform::ReadNotes* notes = nullptr);
// Of an animated WebP the first frame.
std::unique_ptr<platform::TBitmap> LoadWebpPicture(const std::string& path,
                                                   platform::ReadNotes* notes = nullptr);

// Each writer writes `bitmap` (left unchanged) to `path`.
void SaveBmpPicture(const platform::TBitmap& bitmap, const std::string& path);
void SavePngPicture(const platform::TBitmap& bitmap, const std::string& path);
void SaveJpgPicture(const platform::TBitmap& bitmap, const std::string& path);

} // namespace convert
