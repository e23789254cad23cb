// A colour profile as a file embeds it: the first byte picks the pixels'
// layout, the rest are the profile's bytes, also cut into APP2 segments as
// a JPEG file carries them. Whatever lcms builds from it must convert a row
// of every level without fault.
#include "FuzzTarget.h"

#include "colour/ColourProfile.h"
#include "tests/common/IccSegments.h"

#include <array>
#include <span>
#include <vector>

namespace {

using platform::PixelLayout;

struct LayoutPair {
    PixelLayout input, output;
};
constexpr std::array<LayoutPair, 7> kPairs{{
    {PixelLayout::Bgr, PixelLayout::Bgr},
    {PixelLayout::Rgba, PixelLayout::Rgba},
    {PixelLayout::Grey, PixelLayout::Grey},
    {PixelLayout::GreyAlpha, PixelLayout::Rgba},
    {PixelLayout::Cmyk, PixelLayout::Bgr},
    {PixelLayout::CmykInverted, PixelLayout::Rgb},
    {PixelLayout::Rgb, PixelLayout::Grey}, // not a pair: refused
}};

void ConvertEveryLevel(const platform::SrgbConversion& c, LayoutPair pair) {
    if (!c.transform) return;
    const std::size_t width = 256;
    std::vector<std::uint8_t> in(width * static_cast<std::size_t>(BytesPerPixel(pair.input)));
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<std::uint8_t> out(width * static_cast<std::size_t>(BytesPerPixel(pair.output)));
    c.transform->Convert(in.data(), out.data(), width);
    if (BytesPerPixel(pair.output) <= BytesPerPixel(pair.input))
        c.transform->Convert(in.data(), in.data(), width);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const LayoutPair pair = kPairs[data[0] % kPairs.size()];
    const std::span<const std::uint8_t> icc(data + 1, size - 1);
    ConvertEveryLevel(platform::ConversionToSrgb(icc, pair.input, pair.output), pair);

    // The same bytes in three numbered segments, in the order the first byte gives.
    std::vector<std::vector<std::uint8_t>> segments(3);
    const std::size_t third = icc.size() / 3;
    for (std::size_t s = 0; s < 3; ++s) {
        const std::size_t from = s * third, to = s == 2 ? icc.size() : from + third;
        segments[(s + data[0] / kPairs.size()) % 3] =
            testsupport::IccPayload(icc.subspan(from, to - from), static_cast<int>(s + 1), 3);
    }
    std::vector<std::span<const std::uint8_t>> payloads(segments.begin(), segments.end());
    const platform::EmbeddedProfile profile = platform::JpegIccProfile(payloads);
    ConvertEveryLevel(platform::ConversionToSrgb(profile, pair.input, pair.output), pair);
    return 0;
}
