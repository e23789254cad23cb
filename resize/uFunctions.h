// The target size of a resize run and the resize of one JPEG picture.
#pragma once

#include "colour/ColourProfile.h"

#include <array>
#include <cstdint>
#include <string>

namespace resize {

// The five size presets, width and height for a landscape picture, in the
// order of the main window's radio buttons.
struct SizePreset {
    const char* caption;
    int width;
    int height;
};
inline constexpr std::array<SizePreset, 5> kSizePresets{{
    {"VGA", 640, 480},
    {"1 Megapixel", 1152, 864},
    {"2 Megapixel", 1600, 1200},
    {"3 Megapixel", 2048, 1536},
    {"4 Megapixel", 2304, 1728},
}};

// What GetTargetWidth / GetTargetHeight read of the main window's size
// controls. The main window passes itself; other callers pass fixed values.
class SizeControls {
public:
    virtual ~SizeControls() = default;
    // Whether the preset radio button `index` (0 to 4, in kSizePresets order)
    // is selected.
    virtual bool PresetChecked(int index) const = 0;
    // Whether "Manuelle Eingabe" is selected.
    virtual bool ManualChecked() const = 0;
    // The texts of the two edit fields; read only while ManualChecked().
    virtual std::string WidthText() const = 0;
    virtual std::string HeightText() const = 0;
};

// The target width / height the controls give. EConvertError when
// "Manuelle Eingabe" is selected and the edit field's text is not a whole
// number.
std::int32_t GetTargetWidth(const SizeControls& controls);
std::int32_t GetTargetHeight(const SizeControls& controls);

// What ResizeJpegFile reads of the quality controls, anew for every picture.
class QualityControls {
public:
    virtual ~QualityControls() = default;
    // Whether the quality check box is ticked.
    virtual bool QualityOptionChecked() const = 0;
    // The quality track bar's position.
    virtual int QualityPosition() const = 0;
};

// Quality settings that do not change, for callers without a window.
class FixedQuality : public QualityControls {
public:
    FixedQuality(bool optionOn, int position) : on_(optionOn), position_(position) {}
    bool QualityOptionChecked() const override { return on_; }
    int QualityPosition() const override { return position_; }

private:
    bool on_;
    int position_;
};

// Whether a resize fills the target box exactly or keeps the proportions.
enum class Proportions { Stretch, Keep };

// How a resize brings the picture to its size: every target pixel a copy of
// one source pixel, or filtered (SmoothDraw, for varnelo-cli --smooth).
enum class Resampling { Nearest, Smooth };

struct PictureSize {
    int width = 0, height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The largest size with the proportions of a seenWidth x seenHeight picture
// that fits into the box width x height (turned for a picture taller than
// wide): one factor for both sides, each rounded to whole pixels, at least 1.
// All four values must be positive.
PictureSize FittedSize(int seenWidth, int seenHeight, int width, int height);

// What varnelo-cli adds to the resize of one picture; the window uses none.
struct ResizeExtras {
    // A picture already within the target (both sides within width x height,
    // or inside the box with Proportions::Keep) keeps its own size.
    bool shrinkOnly = false;
    // When not 0: the file written is at most this many bytes, at the highest
    // quality that fits, never above the quality the controls give; below
    // kLowestLimitQuality the picture is refused and nothing is written.
    std::uint64_t maxBytes = 0;
    // The result carries the source's dates and times (and Orientation 1) in
    // an EXIF block of its own; nothing else of the source's metadata.
    bool keepDate = false;
    // An existing file at the destination is never replaced: the picture
    // fails and the file stays (copies beside their originals).
    bool keepExisting = false;
};

// What the resize of one picture came to.
struct ResizeOutcome {
    int quality = 0;   // the JPEG quality written
    int encodings = 0; // encodings tried for it
    platform::ReadNotes notes;
};

// Whether the file is a picture that is read but never written: a HEIF
// (also AVIF) or WebP picture, told by its extension.
bool IsReadOnlyPictureName(const std::string& name);

// The file the resize of `source` writes for `destination`: the destination
// itself, or for a HEIF, AVIF or WebP picture (read, never written) the
// destination with the extension ".jpg" ("IMG_0042.HEIC" gives "IMG_0042.jpg").
std::string ResizedFileName(const std::string& source, const std::string& destination);

// Resizes the JPEG file `source` to width x height (swapped for a picture
// taller than wide, after its EXIF orientation) and writes it as JPEG to
// `destination`, which may be the source itself. With Proportions::Keep the
// picture takes the FittedSize within that box instead. Quality 90 unless the
// quality option is on. The pixels are turned into sRGB by the photo's
// embedded colour profile; `notes`, when given, learns of an unusable one.
// Raises on every failure; the destination is then untouched. Returns true
// when the destination has been written.
//
// A HEIF, AVIF or WebP picture (told by its extension, IsReadOnlyPictureName)
// is read the same way and written to ResizedFileName; of an animated WebP
// the first frame is taken and `notes` learns the number of frames. Its original is never replaced:
// when `destination` is the source itself the JPEG goes beside it, and a
// file of that name already there makes the picture fail and stays as it is.
bool ResizeJpegFile(const std::string& source, const std::string& destination, int width,
                    int height, const QualityControls& quality,
                    Proportions proportions = Proportions::Stretch,
                    Resampling resampling = Resampling::Nearest, const ResizeExtras& extras = {},
                    ResizeOutcome* outcome = nullptr);

} // namespace resize
