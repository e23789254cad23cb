#include "ColourProfile.h"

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

// Whether the profile's transform into sRGB leaves every level where it is,
// within one: then converting would only add rounding. Checked on a grid of
// colours (every grey level for grey), not by the profile's name, which
// says nothing reliable.
bool ActsAsSrgb(cmsHPROFILE source, bool grey) {
    Profile target = grey ? SrgbGreyProfile() : Profile(cmsCreate_sRGBProfile());
    const cmsUInt32Number format = grey ? TYPE_GRAY_8 : TYPE_RGB_8;
    Transform t(cmsCreateTransform(source, format, target.get(), format, kIntent, kFlags));
    if (!t) return false;
    std::vector<std::uint8_t> in;
    if (grey) {
        for (int v = 0; v < 256; ++v)
            in.push_back(static_cast<std::uint8_t>(v));
    } else {
        // Every 15th level of each channel (0 and 255 included), and the grey axis.
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 15)
                for (int b = 0; b < 256; b += 15)
                    in.insert(in.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                         static_cast<std::uint8_t>(b)});
        for (int v = 0; v < 256; ++v)
            in.insert(in.end(), 3, static_cast<std::uint8_t>(v));
    }
    std::vector<std::uint8_t> out(in.size());
    cmsDoTransform(t.get(), in.data(), out.data(),
                   static_cast<cmsUInt32Number>(in.size() / (grey ? 1 : 3)));
    for (std::size_t i = 0; i < in.size(); ++i)
        if (std::abs(int{in[i]} - int{out[i]}) > 1) return false;
    return true;
}

SrgbConversion Unusable(std::string reason) {
    return {nullptr, ProfileVerdict::Unusable, std::move(reason)};
}

// lcms's reading is careful with the tags a profile lists, but the header's
// own size must agree with the bytes, or a cut profile reads as whole.
std::string HeaderFault(std::span<const std::uint8_t> icc) {
    if (icc.size() < 132) return "zu kurz für ein Farbprofil";
    const std::uint32_t declared = (std::uint32_t{icc[0]} << 24) | (std::uint32_t{icc[1]} << 16) |
                                   (std::uint32_t{icc[2]} << 8) | icc[3];
    if (declared != icc.size()) return "Größe im Kopf passt nicht zu den Daten";
    if (std::memcmp(icc.data() + 36, "acsp", 4) != 0) return "keine Profilsignatur";
    return {};
}

SrgbConversion BuildConversion(std::span<const std::uint8_t> icc, PixelLayout input,
                               PixelLayout output) {
    if (icc.size() > kMaxProfileBytes) return Unusable("Farbprofil zu groß");
    if (std::string fault = HeaderFault(icc); !fault.empty()) return Unusable(fault);
    Profile source(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!source) return Unusable("von lcms nicht gelesen");
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    const bool fits = (IsColour(input) && space == cmsSigRgbData) ||
                      (IsGrey(input) && space == cmsSigGrayData) ||
                      (IsCmyk(input) && space == cmsSigCmykData);
    if (!fits) return Unusable("Farbprofil für einen anderen Farbraum");
    if (!cmsIsIntentSupported(source.get(), kIntent, LCMS_USED_AS_INPUT))
        return Unusable("Farbprofil taugt nicht als Quelle");
    if (!IsCmyk(input) && ActsAsSrgb(source.get(), IsGrey(input)))
        return {nullptr, ProfileVerdict::Srgb, {}};

    Profile target = SrgbProfileFor(output);
    const cmsUInt32Number flags = kFlags | (HasAlpha(output) ? cmsFLAGS_COPY_ALPHA : 0);
    Transform t(cmsCreateTransform(source.get(), LcmsFormat(input), target.get(),
                                   LcmsFormat(output), kIntent, flags));
    if (!t) return Unusable("lcms baut keine Umrechnung");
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
    if (!LayoutsPair(input, output)) return Unusable("Pixelformate passen nicht zueinander");
    return Cache().Find(icc, input, output);
}

SrgbConversion ConversionToSrgb(const EmbeddedProfile& profile, PixelLayout input,
                                PixelLayout output) {
    if (profile.damaged) return Unusable("Farbprofil beschädigt eingebettet");
    return ConversionToSrgb(std::span<const std::uint8_t>(profile.icc), input, output);
}

std::string UnusableProfileNote(const std::string& fileName) {
    return "Hinweis: " + fileName + ": Farbprofil unbrauchbar, als sRGB gelesen.";
}

} // namespace platform
