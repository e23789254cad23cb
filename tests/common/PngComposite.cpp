/*
 * Predicts what the codec should show for a PNG from libpng's reference decoding: which
 * transparency kind it reports, how it draws, which pixel format it picks, and the RGB each pixel
 * becomes. ExpectedFor derives these from colour type, bit depth and tRNS. Composite keeps the
 * reference, its gamma table and that expectation, and resolves the key colour once in its
 * constructor so that Pixel can compare against it. ReferencePixel and ReferenceRgb read plain
 * colours from a reference decoding, with palette entries looked up but no gamma or blending.
 */
#include "PngComposite.h"

#include <algorithm>

namespace pngtest {

using platform::TPixelFormat;
using pngimage::TTransparencyKind;

Expected ExpectedFor(const ReferenceImage& ref) {
    Expected e{};
    const int ct = ref.colourType, d = ref.bitDepth;
    // A palette with exactly one entry whose alpha is not 255 counts as a colour key, and with two
    // or more as alpha; for example, tRNS {255, 0, 255} gives ColourKey and {0, 128} gives Alpha.
    if (ct == 4 || ct == 6)
        e.kind = TTransparencyKind::Alpha;
    else if (ct == 3 && !ref.paletteAlpha.empty())
        e.kind = std::count_if(ref.paletteAlpha.begin(), ref.paletteAlpha.end(),
                               [](int a) { return a != 255; }) == 1
                     ? TTransparencyKind::ColourKey
                     : TTransparencyKind::Alpha;
    else if (ct != 3 && ref.keySamples)
        e.kind = TTransparencyKind::ColourKey;
    else
        e.kind = TTransparencyKind::None;
    e.drawing = e.kind;
    // A palette key whose one transparent entry is only partly transparent, such as tRNS {128}, is
    // reported as a key but drawn with alpha.
    if (ct == 3 && e.kind == TTransparencyKind::ColourKey &&
        std::find(ref.paletteAlpha.begin(), ref.paletteAlpha.end(), 0) == ref.paletteAlpha.end())
        e.drawing = TTransparencyKind::Alpha;

    // Drawing with alpha always gives 24-bit; otherwise depth 1 gives 1-bit, depths 2 and 4 give
    // 4-bit, and 8 or 16 give 8-bit for a palette and 24-bit otherwise.
    if (e.drawing == TTransparencyKind::Alpha)
        e.format = TPixelFormat::pf24bit;
    else if (d == 1)
        e.format = TPixelFormat::pf1bit;
    else if (d < 8)
        e.format = TPixelFormat::pf4bit;
    else
        e.format = ct == 3 ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
    return e;
}

Composite::Composite(const ReferenceImage& ref)
    : ref_(ref), g_(ExpectedGamma(ref.gamma)), expected_(ExpectedFor(ref)) {
    if (expected_.drawing != TTransparencyKind::ColourKey) return;
    switch (ref.colourType) {
    case 0: {
        const auto& k = *ref.keySamples;
        // The key is cut to 8 bits (its high byte at 16-bit, else its low byte) and then scaled
        // and gamma-mapped by Grey.
        const int v = Grey(ref.bitDepth == 16 ? k[0] >> 8 : k[0] & 0xFF);
        expected_.key = {v, v, v};
        break;
    }
    case 2:
        for (int c = 0; c < 3; ++c) {
            const std::uint16_t k = (*ref.keySamples)[std::size_t(c)];
            expected_.key[std::size_t(c)] = g_[ref.bitDepth == 16 ? k >> 8 : k & 0xFF];
        }
        break;
    // ExpectedFor only draws a palette as a key when some entry has alpha 0, so this loop finds
    // one.
    default: // the first entry of alpha 0, black without one
        for (std::size_t i = 0; i < ref_.paletteAlpha.size(); ++i)
            if (ref_.paletteAlpha[i] == 0) {
                expected_.key = PaletteColour(i);
                break;
            }
    }
}

Rgb Composite::Pixel(std::uint32_t x, std::uint32_t y) const {
    const int n = ref_.channels;
    auto sample = [&](int c) -> int {
        const std::uint8_t* row = ref_.rows[y].data();
        // For 16-bit rows this reads only the high byte of each sample.
        return row[(std::size_t(x) * n + c) * (ref_.bitDepth == 16 ? 2 : 1)];
    };
    Rgb colour{};
    int alpha = 255;
    switch (ref_.colourType) {
    case 0:
        colour.fill(Grey(sample(0)));
        break;
    case 2:
    case 6:
        for (int c = 0; c < 3; ++c)
            colour[c] = g_[sample(c)];
        if (n == 4) alpha = sample(3);
        break;
    case 3:
        colour = PaletteColour(std::size_t(sample(0)));
        if (std::size_t(sample(0)) < ref_.paletteAlpha.size())
            alpha = ref_.paletteAlpha[std::size_t(sample(0))];
        break;
    case 4: // blended from the stored grey byte itself
        colour.fill(sample(0));
        alpha = sample(1);
        break;
    }
    if (expected_.drawing == TTransparencyKind::ColourKey)
        return colour == expected_.key ? Rgb{255, 255, 255} : colour;
    if (expected_.drawing == TTransparencyKind::Alpha)
        for (int& c : colour)
            c = (c * alpha + 255 + 255 * (255 - alpha)) / 256;
    return colour;
}

namespace {
// Row by row, top row first, with three bytes a pixel.
template <class PixelOf>
std::vector<std::uint8_t> AllPixels(std::uint32_t width, std::uint32_t height, PixelOf pixel) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c : pixel(x, y))
                rgb.push_back(std::uint8_t(c));
    return rgb;
}
} // namespace

std::vector<std::uint8_t> Composite::RgbPixels() const {
    return AllPixels(ref_.width, ref_.height,
                     [this](std::uint32_t x, std::uint32_t y) { return Pixel(x, y); });
}

int Composite::Grey(int v) const {
    // Scales a grey sample up to 0..255 before gamma; for example, 2-bit value 2 gives 2*255/3 =
    // 170, while depths of 8 and above pass through unscaled.
    const int top = ref_.bitDepth >= 8 ? 255 : (1 << ref_.bitDepth) - 1;
    return g_[v * 255 / top];
}

Rgb Composite::PaletteColour(std::size_t i) const {
    return {g_[ref_.palette[3 * i]], g_[ref_.palette[3 * i + 1]], g_[ref_.palette[3 * i + 2]]};
}

// Expects rows of three 8-bit bytes a pixel, or one 8-bit index a pixel for a palette picture.
Rgb ReferencePixel(const ReferenceImage& ref, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* row = ref.rows[y].data();
    if (ref.colourType == 3) {
        const std::size_t i = row[x];
        return {ref.palette[3 * i], ref.palette[3 * i + 1], ref.palette[3 * i + 2]};
    }
    return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
}

std::vector<std::uint8_t> ReferenceRgb(const ReferenceImage& ref) {
    return AllPixels(ref.width, ref.height, [&ref](std::uint32_t x, std::uint32_t y) {
        return ReferencePixel(ref, x, y);
    });
}

} // namespace pngtest
