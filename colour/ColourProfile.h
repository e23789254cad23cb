// Colour profiles embedded in pictures, turned into sRGB through LittleCMS.
//
// How to use it:
//   1. Get the profile's raw ICC bytes: JpegIccProfile (APP2 segments), or the
//      bytes a format's reader found itself (PNG iCCP inflated, a BMP V5
//      header's embedded profile, a HEIF colour box; nclx can be made into
//      ICC bytes with lcms first).
//   2. SrgbConversion c = ConversionToSrgb(profile, PixelLayout::Rgb, PixelLayout::Rgb);
//      c.transform is null when the pixels stay as they are: no profile, a
//      profile that is sRGB, or an unusable one. c.Unusable() tells the last
//      case (varnelo-cli prints its note then; the window says nothing).
//   3. c.transform->Convert(in, out, width) turns one row of 8-bit pixels
//      into sRGB; `out` may be `in` when the output's pixels are no wider
//      than the input's (every layout pair except grey or CMYK to colour with
//      alpha).
// Transforms are cached per distinct profile and layout pair for the life of
// the program; looking one up and converting with it are safe from several
// threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// 8-bit samples a pixel, in memory order. Alpha is carried over unchanged.
// CmykInverted stores 255 - ink, as Adobe's JPEG files do.
enum class PixelLayout { Bgr, Rgb, Bgra, Rgba, Grey, GreyAlpha, Cmyk, CmykInverted };

int BytesPerPixel(PixelLayout layout);

// A profile found in a file. Empty and not damaged: the file has none.
struct EmbeddedProfile {
    std::vector<std::uint8_t> icc;
    // There was one, but its embedding is broken (segments missing or
    // doubled, a compressed profile that does not inflate, a size that
    // points outside the file): the picture is read as untagged.
    bool damaged = false;
    bool Present() const { return damaged || !icc.empty(); }
};

// Larger profiles are not read: none that a camera or a photo editor embeds
// comes near it, and lcms would hold tables of that order in memory.
inline constexpr std::size_t kMaxProfileBytes = std::size_t{8} << 20;

// Reassembles a profile from the payloads of a JPEG file's APP2 segments
// (the bytes after the segment's length field), in file order. Segments that
// are not ICC_PROFILE are ignored; the numbered pieces may come in any order,
// but a missing, doubled or out-of-range sequence number, or disagreeing
// counts, make the profile damaged.
EmbeddedProfile JpegIccProfile(const std::vector<std::span<const std::uint8_t>>& app2Payloads);

// A matrix-shaper profile's way into sRGB through linear light: each stored
// level of red, green and blue in the profile's own linear light, and the
// matrix from there into linear sRGB (toSrgb[i][j]: how much of the
// profile's channel j, red, green, blue, goes into sRGB's channel i).
struct LinearShaper {
    std::array<std::array<float, 256>, 3> toLinear{};
    std::array<std::array<float, 3>, 3> toSrgb{};
};

// Linear sRGB from 0 to 1 in kLinearSteps + 1 steps, to sRGB's 8-bit levels
// (index: the value times kLinearSteps, rounded). A step is a fifth of a
// level where the levels lie closest, in the darks.
inline constexpr int kLinearSteps = 16383;
const std::array<std::uint8_t, kLinearSteps + 1>& LinearToSrgbLevels();

class ColourTransform {
public:
    virtual ~ColourTransform() = default;
    PixelLayout Input() const { return input_; }
    PixelLayout Output() const { return output_; }
    // Turns `width` pixels of `in` into sRGB in `out` (which may be `in`, see above).
    virtual void Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t width) const = 0;
    // For a matrix-shaper profile, its linear light: a filter in linear
    // light may then take the stored levels through it, filter, and apply
    // the matrix and sRGB's curve to the fewer filtered pixels. Null for
    // every other transform.
    virtual const LinearShaper* Shaper() const { return nullptr; }

protected:
    ColourTransform(PixelLayout input, PixelLayout output) : input_(input), output_(output) {}

private:
    PixelLayout input_, output_;
};

enum class ProfileVerdict {
    None,     // no profile: the pixels are taken as sRGB
    Srgb,     // the profile is sRGB (its transform is the identity within one level)
    Converts, // the transform turns the pixels into sRGB
    Unusable, // damaged, refused by lcms, too large, or for another colour space
    NotApplied, // a profile, but pixels of a layout it is not applied to
};

struct SrgbConversion {
    std::shared_ptr<const ColourTransform> transform; // null: leave the pixels as they are
    ProfileVerdict verdict = ProfileVerdict::None;
    std::string reason; // why a profile is unusable (for tests and diagnostics)
    bool cmyk = false;  // the pixels are CMYK: without the profile they are read by formula
    bool Unusable() const { return verdict == ProfileVerdict::Unusable; }
};

// The conversion of pixels laid out as `input`, described by `profile`, into
// sRGB laid out as `output`. Colour layouts go to colour layouts (alpha only
// to alpha), Grey and GreyAlpha to grey with the sRGB tone curve or to
// colour, Cmyk and CmykInverted to colour. A profile of another colour space
// than the layout's is unusable. Rendering intent: relative colorimetric with
// black-point compensation.
SrgbConversion ConversionToSrgb(const EmbeddedProfile& profile, PixelLayout input,
                                PixelLayout output);
SrgbConversion ConversionToSrgb(std::span<const std::uint8_t> icc, PixelLayout input,
                                PixelLayout output);

// The own conversion of a matrix-shaper RGB profile (MatrixShaperTransform),
// alone: null when the profile is not one it takes. ConversionToSrgb uses it
// only after checking it against lcms; tests compare it with lcms directly.
std::shared_ptr<const ColourTransform> MatrixShaperToSrgb(std::span<const std::uint8_t> icc,
                                                          PixelLayout input, PixelLayout output);

// Adobe RGB (1998) as an ICC profile, built with lcms from its published
// primaries, D65 white and gamma 563/256: for cameras that mark a photo as
// Adobe RGB in EXIF only and embed no profile.
std::span<const std::uint8_t> AdobeRgbProfile();

// What reading a picture found worth a note to the user; varnelo-cli prints
// it, the window stays silent. Pass one where a reader takes it.
struct ReadNotes {
    bool unusableProfile = false;
    bool cmyk = false;              // with unusableProfile: CMYK pixels, read without profile
    bool profileNotApplied = false; // a profile left unapplied (BMP pixels of 15 or 16 bits)
    int frames = 0; // an animation's frames, of which only the first was taken
    bool cutShort = false; // the file ended before its picture; the rest is grey
};

// Records in `notes` (when given) what `colour` means for the user.
void Note(const SrgbConversion& colour, ReadNotes* notes);

// The lines varnelo-cli prints for a picture's notes, each ending in a line
// break, the file named in double quotes as given; empty when there is
// nothing to say.
std::string NoteLines(const std::string& fileName, const ReadNotes& notes);

} // namespace platform
