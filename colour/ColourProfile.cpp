#include "ColourProfile.h"

#include "CmykTable.h"
#include "MatrixShaper.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace platform {

namespace {

constexpr std::uint8_t kIccMarker[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr std::size_t kIccHeader = sizeof kIccMarker + 2; // marker, sequence number, count

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

bool IsColour(PixelLayout l) {
    return l == PixelLayout::Bgr || l == PixelLayout::Rgb || l == PixelLayout::Bgra ||
           l == PixelLayout::Rgba;
}
bool IsGrey(PixelLayout l) {
    return l == PixelLayout::Grey || l == PixelLayout::GreyAlpha;
}
bool IsCmyk(PixelLayout l) {
    return l == PixelLayout::Cmyk || l == PixelLayout::CmykInverted;
}
bool HasAlpha(PixelLayout l) {
    return l == PixelLayout::Bgra || l == PixelLayout::Rgba || l == PixelLayout::GreyAlpha;
}

cmsUInt32Number LcmsFormat(PixelLayout l) {
    switch (l) {
    case PixelLayout::Bgr:
        return TYPE_BGR_8;
    case PixelLayout::Rgb:
        return TYPE_RGB_8;
    case PixelLayout::Bgra:
        return TYPE_BGRA_8;
    case PixelLayout::Rgba:
        return TYPE_RGBA_8;
    case PixelLayout::Grey:
        return TYPE_GRAY_8;
    case PixelLayout::GreyAlpha:
        return TYPE_GRAYA_8;
    case PixelLayout::Cmyk:
        return TYPE_CMYK_8;
    case PixelLayout::CmykInverted:
        return TYPE_CMYK_8_REV;
    }
    return TYPE_RGB_8;
}

// Grey with the sRGB tone curve and white point: what a grey picture becomes.
Profile SrgbGreyProfile() {
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    Profile grey(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return grey;
}

Profile SrgbProfileFor(PixelLayout output) {
    return IsGrey(output) ? SrgbGreyProfile() : Profile(cmsCreate_sRGBProfile());
}

constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION;

class LcmsTransform final : public ColourTransform {
public:
    LcmsTransform(PixelLayout input, PixelLayout output, Transform t)
        : ColourTransform(input, output), transform_(std::move(t)) {}
    void Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t width) const override {
        // lcms reads each pixel before it writes that pixel's output, and a
        // call copies the transform's cache onto its own stack: safe in
        // place and from several threads.
        while (width > 0) {
            const auto n = static_cast<cmsUInt32Number>(std::min<std::size_t>(width, 1u << 24));
            cmsDoTransform(transform_.get(), in, out, n);
            in += static_cast<std::size_t>(n) * BytesPerPixel(Input());
            out += static_cast<std::size_t>(n) * BytesPerPixel(Output());
            width -= n;
        }
    }

private:
    Transform transform_;
};

// The grid of colours a conversion is checked on: every 15th level of each
// channel (0 and 255 included) and the grey axis; every level for grey.
std::vector<std::uint8_t> CheckGrid(PixelLayout layout) {
    std::vector<std::uint8_t> in;
    auto add = [&](std::initializer_list<int> levels) {
        for (int v : levels)
            in.push_back(static_cast<std::uint8_t>(v));
        if (HasAlpha(layout)) in.push_back(255);
    };
    if (IsGrey(layout)) {
        for (int v = 0; v < 256; ++v)
            add({v});
    } else {
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 15)
                for (int b = 0; b < 256; b += 15)
                    add({r, g, b});
        for (int v = 0; v < 256; ++v)
            add({v, v, v});
    }
    return in;
}

bool WithinOneLevel(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(int{a[i]} - int{b[i]}) > 1) return false;
    return true;
}

// Whether a transform between two pixels of `layout` (colour or grey)
// leaves every level where it is, within one: then the profile is sRGB and
// converting would only add rounding. Checked on the grid, not by the
// profile's name, which says nothing reliable.
bool ActsAsIdentity(cmsHTRANSFORM t, PixelLayout layout) {
    const std::vector<std::uint8_t> in = CheckGrid(layout);
    std::vector<std::uint8_t> out(in.size());
    cmsDoTransform(t, in.data(), out.data(),
                   static_cast<cmsUInt32Number>(in.size() / BytesPerPixel(layout)));
    return WithinOneLevel(in, out);
}

bool ActsAsIdentity(const ColourTransform& t) {
    const std::vector<std::uint8_t> in = CheckGrid(t.Input());
    std::vector<std::uint8_t> out(in.size());
    t.Convert(in.data(), out.data(), in.size() / BytesPerPixel(t.Input()));
    return WithinOneLevel(in, out);
}

// Whether the own matrix-shaper conversion (of RGB pixels) gives what lcms
// computes in floating point, within one level: a guard against whatever in
// a profile it does not foresee. lcms's float path costs some 2000
// instructions a pixel, so the grid is coarser than the sRGB check's: every
// 51st level of each channel and every 5th of the grey axis.
bool AgreesWithLcms(cmsHPROFILE source, const ColourTransform& rgb) {
    Profile srgb(cmsCreate_sRGBProfile());
    Transform t(cmsCreateTransform(source, TYPE_RGB_FLT, srgb.get(), TYPE_RGB_FLT, kIntent,
                                   kFlags));
    if (!t) return false;
    std::vector<std::uint8_t> in;
    for (int r = 0; r < 256; r += 51)
        for (int g = 0; g < 256; g += 51)
            for (int b = 0; b < 256; b += 51)
                in.insert(in.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    for (int v = 0; v < 256; v += 5)
        in.insert(in.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
    std::vector<float> inFloat(in.begin(), in.end()), outFloat(in.size());
    for (float& v : inFloat)
        v /= 255.0f;
    cmsDoTransform(t.get(), inFloat.data(), outFloat.data(),
                   static_cast<cmsUInt32Number>(in.size() / 3));
    std::vector<std::uint8_t> expected(in.size()), got(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        expected[i] =
            static_cast<std::uint8_t>(std::clamp(outFloat[i] * 255.0f + 0.5f, 0.0f, 255.0f));
    rgb.Convert(in.data(), got.data(), in.size() / 3);
    return WithinOneLevel(expected, got);
}

Transform MakeTransform(cmsHPROFILE source, PixelLayout input, PixelLayout output) {
    Profile target = SrgbProfileFor(output);
    const cmsUInt32Number flags = kFlags | (HasAlpha(output) ? cmsFLAGS_COPY_ALPHA : 0);
    return Transform(cmsCreateTransform(source, LcmsFormat(input), target.get(), LcmsFormat(output),
                                        kIntent, flags));
}

// Whether the profile is sRGB, tested with `t` where it keeps the layout,
// else with a transform of its own.
bool IsSrgb(cmsHPROFILE source, cmsHTRANSFORM t, PixelLayout input, PixelLayout output) {
    if (IsCmyk(input)) return false;
    if (input == output) return ActsAsIdentity(t, input);
    Transform same = MakeTransform(source, input, input);
    return same && ActsAsIdentity(same.get(), input);
}

// Grey through a table of its 256 levels, each computed in floating point:
// lcms's own 8-bit grey path interpolates a coarse table and loses up to ten
// levels in the darks of a steep curve. A grey picture's map and tone curve
// are built once, so the float transform costs nothing per pixel.
class GreyTableTransform final : public ColourTransform {
public:
    GreyTableTransform(PixelLayout input, PixelLayout output,
                       std::array<std::array<std::uint8_t, 3>, 256> levels)
        : ColourTransform(input, output), levels_(levels) {}
    void Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t width) const override {
        const bool alphaIn = HasAlpha(Input());
        const int inStep = alphaIn ? 2 : 1;
        const PixelLayout o = Output();
        // Forward in place is safe: an output pixel is never narrower than its input.
        const bool backward = BytesPerPixel(o) > inStep;
        for (std::size_t k = 0; k < width; ++k) {
            const std::size_t x = backward ? width - 1 - k : k;
            const std::uint8_t* p = in + x * static_cast<std::size_t>(inStep);
            const auto& rgb = levels_[p[0]];
            const std::uint8_t alpha = alphaIn ? p[1] : 255;
            std::uint8_t* q = out + x * static_cast<std::size_t>(BytesPerPixel(o));
            switch (o) {
            case PixelLayout::Grey:
                q[0] = rgb[0];
                break;
            case PixelLayout::GreyAlpha:
                q[0] = rgb[0], q[1] = alpha;
                break;
            case PixelLayout::Rgb:
            case PixelLayout::Rgba:
                q[0] = rgb[0], q[1] = rgb[1], q[2] = rgb[2];
                if (o == PixelLayout::Rgba) q[3] = alpha;
                break;
            default: // Bgr, Bgra
                q[0] = rgb[2], q[1] = rgb[1], q[2] = rgb[0];
                if (o == PixelLayout::Bgra) q[3] = alpha;
                break;
            }
        }
    }

private:
    std::array<std::array<std::uint8_t, 3>, 256> levels_; // red, green, blue (grey: all three)
};

std::uint8_t ToLevel(float v) {
    return static_cast<std::uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f));
}

// The 256 grey levels through the profile into sRGB grey or colour, in
// floating point. False when lcms builds no transform.
bool GreyLevels(cmsHPROFILE source, bool colourOut,
                std::array<std::array<std::uint8_t, 3>, 256>& levels) {
    Profile target = colourOut ? Profile(cmsCreate_sRGBProfile()) : SrgbGreyProfile();
    Transform t(cmsCreateTransform(source, TYPE_GRAY_FLT, target.get(),
                                   colourOut ? TYPE_RGB_FLT : TYPE_GRAY_FLT, kIntent, kFlags));
    if (!t) return false;
    std::array<float, 256> in;
    for (int i = 0; i < 256; ++i)
        in[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
    std::array<float, 3 * 256> out{};
    cmsDoTransform(t.get(), in.data(), out.data(), 256);
    for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            levels[i][c] = ToLevel(out[colourOut ? 3 * i + c : i]);
    return true;
}

SrgbConversion GreyConversion(cmsHPROFILE source, PixelLayout input, PixelLayout output) {
    std::array<std::array<std::uint8_t, 3>, 256> grey{};
    if (!GreyLevels(source, false, grey))
        return {nullptr, ProfileVerdict::Unusable, "lcms baut keine Umrechnung"};
    bool identity = true;
    for (int i = 0; i < 256; ++i)
        identity = identity && std::abs(int{grey[static_cast<std::size_t>(i)][0]} - i) <= 1;
    if (identity) return {nullptr, ProfileVerdict::Srgb, {}};
    std::array<std::array<std::uint8_t, 3>, 256> levels = grey;
    if (IsColour(output) && !GreyLevels(source, true, levels))
        return {nullptr, ProfileVerdict::Unusable, "lcms baut keine Umrechnung"};
    return {std::make_shared<GreyTableTransform>(input, output, levels), ProfileVerdict::Converts,
            {}};
}

std::uint32_t ReadBe32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

SrgbConversion Unusable(std::string reason) {
    return {nullptr, ProfileVerdict::Unusable, std::move(reason)};
}

// lcms's reading is careful with the tags a profile lists, but the header's
// own size must not pass the bytes, or a cut profile reads as whole. Bytes
// past it are padding some writers add; they are dropped.
std::string HeaderFault(std::span<const std::uint8_t>& icc) {
    if (icc.size() < 132) return "zu kurz für ein Farbprofil";
    const std::uint32_t declared = ReadBe32(icc.data());
    if (declared < 132 || declared > icc.size()) return "Größe im Kopf passt nicht zu den Daten";
    if (std::memcmp(icc.data() + 36, "acsp", 4) != 0) return "keine Profilsignatur";
    icc = icc.first(declared);
    return {};
}

SrgbConversion BuildConversion(std::span<const std::uint8_t> icc, PixelLayout input,
                               PixelLayout output) {
    if (icc.size() > kMaxProfileBytes) return Unusable("Farbprofil zu groß");
    if (std::string fault = HeaderFault(icc); !fault.empty()) return Unusable(fault);
    // The colour space from the header's bytes: lcms hands it on as an enum,
    // which a profile's arbitrary value would put out of range.
    const std::uint32_t space = ReadBe32(icc.data() + 16);
    const bool fits = (IsColour(input) && space == cmsSigRgbData) ||
                      (IsGrey(input) && space == cmsSigGrayData) ||
                      (IsCmyk(input) && space == cmsSigCmykData);
    if (!fits) return Unusable("Farbprofil für einen anderen Farbraum");
    Profile source(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!source) return Unusable("von lcms nicht gelesen");
    // No check of the intent's table first: a profile with only AToB0 (many
    // of scanners, cameras and printers) serves every intent through lcms's
    // own fallback, and whatever lcms cannot use it refuses to build.
    if (IsGrey(input)) return GreyConversion(source.get(), input, output);
    if (IsColour(input)) {
        LinearShaper shaper;
        if (ReadLinearShaper(source.get(), shaper)) {
            const MatrixShaperTransform rgb(PixelLayout::Rgb, PixelLayout::Rgb, shaper);
            if (AgreesWithLcms(source.get(), rgb)) {
                if (ActsAsIdentity(rgb)) return {nullptr, ProfileVerdict::Srgb, {}};
                return {std::make_shared<MatrixShaperTransform>(input, output, shaper),
                        ProfileVerdict::Converts, {}};
            }
        }
    }
    if (IsCmyk(input)) {
        auto table = CmykTableTransform::Build(source.get(), input, output);
        if (!table) return Unusable("lcms baut keine Umrechnung");
        return {std::move(table), ProfileVerdict::Converts, {}};
    }
    Transform t = MakeTransform(source.get(), input, output);
    if (!t) return Unusable("lcms baut keine Umrechnung");
    if (IsSrgb(source.get(), t.get(), input, output)) return {nullptr, ProfileVerdict::Srgb, {}};
    return {
        std::make_shared<LcmsTransform>(input, output, std::move(t)), ProfileVerdict::Converts, {}};
}

bool LayoutsPair(PixelLayout input, PixelLayout output) {
    if (HasAlpha(output) && !HasAlpha(input)) return false;
    if (IsColour(output)) return true;
    return IsGrey(input) && IsGrey(output) && HasAlpha(input) == HasAlpha(output);
}

// The conversions built so far. A folder of phone photos shares one profile;
// the bound keeps a folder of many different ones from growing the cache
// without end (transforms in use stay alive through their holders).
class TransformCache {
public:
    SrgbConversion Find(std::span<const std::uint8_t> icc, PixelLayout input, PixelLayout output) {
        // lcms is only asked while the lock is held: building is rare, and
        // two threads then never build the same transform twice.
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.input == input && e.output == output && e.icc.size() == icc.size() &&
                std::equal(icc.begin(), icc.end(), e.icc.begin()))
                return e.conversion;
        SrgbConversion made = BuildConversion(icc, input, output);
        // A 16 MiB refusal is not worth keeping 16 MiB for.
        if (icc.size() <= kMaxProfileBytes) {
            if (entries_.size() >= kEntries) entries_.pop_front();
            entries_.push_back(
                {std::vector<std::uint8_t>(icc.begin(), icc.end()), input, output, made});
        }
        return made;
    }

private:
    struct Entry {
        std::vector<std::uint8_t> icc;
        PixelLayout input, output;
        SrgbConversion conversion;
    };
    static constexpr std::size_t kEntries = 32;
    std::mutex mutex_;
    std::deque<Entry> entries_;
};

TransformCache& Cache() {
    static TransformCache cache;
    return cache;
}

} // namespace

int BytesPerPixel(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Grey:
        return 1;
    case PixelLayout::GreyAlpha:
        return 2;
    case PixelLayout::Bgr:
    case PixelLayout::Rgb:
        return 3;
    default:
        return 4;
    }
}

EmbeddedProfile JpegIccProfile(const std::vector<std::span<const std::uint8_t>>& app2Payloads) {
    std::vector<std::span<const std::uint8_t>> pieces;
    int count = 0;
    bool seen = false;
    for (auto payload : app2Payloads) {
        if (payload.size() < kIccHeader ||
            std::memcmp(payload.data(), kIccMarker, sizeof kIccMarker) != 0)
            continue;
        const int sequence = payload[sizeof kIccMarker];
        const int total = payload[sizeof kIccMarker + 1];
        if (!seen) {
            seen = true;
            count = total;
            pieces.assign(static_cast<std::size_t>(count), {});
        }
        if (total != count || sequence < 1 || sequence > count ||
            !pieces[static_cast<std::size_t>(sequence - 1)].empty())
            return {{}, true};
        pieces[static_cast<std::size_t>(sequence - 1)] = payload.subspan(kIccHeader);
        // An empty piece could not be told from a missing one.
        if (pieces[static_cast<std::size_t>(sequence - 1)].empty()) return {{}, true};
    }
    if (!seen) return {};
    if (count == 0) return {{}, true};
    EmbeddedProfile profile;
    for (auto piece : pieces) {
        if (piece.empty()) return {{}, true};
        profile.icc.insert(profile.icc.end(), piece.begin(), piece.end());
    }
    return profile;
}

SrgbConversion ConversionToSrgb(std::span<const std::uint8_t> icc, PixelLayout input,
                                PixelLayout output) {
    if (icc.empty()) return {};
    SrgbConversion c = LayoutsPair(input, output)
                           ? Cache().Find(icc, input, output)
                           : Unusable("Pixelformate passen nicht zueinander");
    c.cmyk = IsCmyk(input);
    return c;
}

SrgbConversion ConversionToSrgb(const EmbeddedProfile& profile, PixelLayout input,
                                PixelLayout output) {
    if (profile.damaged) {
        SrgbConversion c = Unusable("Farbprofil beschädigt eingebettet");
        c.cmyk = IsCmyk(input);
        return c;
    }
    return ConversionToSrgb(std::span<const std::uint8_t>(profile.icc), input, output);
}

std::shared_ptr<const ColourTransform> MatrixShaperToSrgb(std::span<const std::uint8_t> icc,
                                                          PixelLayout input, PixelLayout output) {
    if (!IsColour(input) || !IsColour(output) || !LayoutsPair(input, output) ||
        !HeaderFault(icc).empty())
        return nullptr;
    Profile source(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    LinearShaper shaper;
    if (!source || !ReadLinearShaper(source.get(), shaper)) return nullptr;
    return std::make_shared<MatrixShaperTransform>(input, output, shaper);
}

std::span<const std::uint8_t> AdobeRgbProfile() {
    static const std::vector<std::uint8_t> icc = [] {
        const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries = {
            {0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        Profile adobe(cmsCreateRGBProfile(&d65, &primaries, curves));
        cmsFreeToneCurve(gamma);
        std::vector<std::uint8_t> bytes;
        cmsUInt32Number size = 0;
        if (adobe && cmsSaveProfileToMem(adobe.get(), nullptr, &size)) {
            bytes.resize(size);
            if (!cmsSaveProfileToMem(adobe.get(), bytes.data(), &size)) bytes.clear();
        }
        return bytes;
    }();
    return icc;
}

void Note(const SrgbConversion& colour, ReadNotes* notes) {
    if (!notes) return;
    if (colour.verdict == ProfileVerdict::NotApplied) notes->profileNotApplied = true;
    if (!colour.Unusable()) return;
    notes->unusableProfile = true;
    notes->cmyk = colour.cmyk;
}

std::string NoteLines(const std::string& fileName, const ReadNotes& notes) {
    const std::string named = "Hinweis: \"" + fileName + "\": ";
    std::string lines;
    if (notes.unusableProfile)
        lines += named + "Farbprofil unbrauchbar, " +
                 (notes.cmyk ? "als CMYK ohne Farbprofil gelesen.\n" : "als sRGB gelesen.\n");
    if (notes.profileNotApplied)
        lines +=
            named + "Farbprofil bei diesem Pixelformat nicht angewendet, Farben wie gespeichert.\n";
    if (notes.cutShort)
        lines += named + "die Datei ist unvollständig, der fehlende Teil des Bildes ist grau.\n";
    if (notes.frames > 1)
        lines += named + "animiertes WebP-Bild, nur das erste von " + std::to_string(notes.frames) +
                 " Einzelbildern übernommen.\n";
    return lines;
}

} // namespace platform
