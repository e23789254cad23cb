/*
 * Samples a CMYK profile into an sRGB lookup grid once with Little CMS, then converts pixels by
 * interpolating in that grid rather than calling lcms per pixel. Build takes kSteps levels of each
 * ink, kSteps to the fourth nodes in all, and keeps each node's red, green and blue as floats on
 * the 0 to 255 scale. Convert finds each pixel's cell through the shared GridPositions table. It
 * interpolates tetrahedrally in cyan, magenta and yellow at the two neighbouring black levels,
 * then linearly between them.
 */
#include "CmykTable.h"

#include <lcms2.h>

#include <algorithm>

namespace platform {

namespace {

constexpr int kN = CmykTableTransform::kSteps;
// These are the strides of the node array: yellow varies fastest, then magenta, cyan and black,
// matching the loop nesting in Build; a node's index is c·kC + m·kM + y·kY + k·kK.
constexpr std::size_t kY = 1, kM = kN, kC = kN * kN, kK = kN * kN * kN;

// Where each 8-bit ink falls on the grid: the node below and the way to the next.
struct Positions {
    std::array<std::size_t, 256> node;
    std::array<float, 256> fraction;
};

const Positions& GridPositions() {
    static const Positions p = [] {
        Positions t{};
        for (int v = 0; v < 256; ++v) {
            // An ink of 0 gives node 0 with fraction 0. An ink of 255 gives at = kN−1, which is
            // clamped to node kN−2 with fraction 1, so the top level reaches the last node without
            // needing a cell beyond the grid.
            const float at = static_cast<float>(v) * (kN - 1) / 255.0f;
            const int below = std::min(static_cast<int>(at), kN - 2);
            t.node[static_cast<std::size_t>(v)] = static_cast<std::size_t>(below);
            t.fraction[static_cast<std::size_t>(v)] = at - static_cast<float>(below);
        }
        return t;
    }();
    return p;
}

} // namespace

std::shared_ptr<const ColourTransform> CmykTableTransform::Build(void* profile, PixelLayout input,
                                                                 PixelLayout output) {
    // Only three-byte outputs get a table; any other layout yields null.
    if (output != PixelLayout::Bgr && output != PixelLayout::Rgb) return nullptr;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Unoptimised: lcms would first sample its own, finer table.
    cmsHTRANSFORM t = cmsCreateTransform(
        profile, TYPE_CMYK_16, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
        cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    // The sRGB profile can be closed once the transform exists; a transform that cannot be made
    // yields null.
    cmsCloseProfile(srgb);
    if (!t) return nullptr;
    std::vector<std::uint16_t> inks(kK * kN * 4), rgb(kK * kN * 3);
    std::size_t i = 0;
    for (int k = 0; k < kN; ++k)
        for (int c = 0; c < kN; ++c)
            for (int m = 0; m < kN; ++m)
                for (int y = 0; y < kN; ++y)
                    for (int ink : {c, m, y, k})
                        inks[i++] = static_cast<std::uint16_t>((ink * 65535 + (kN - 1) / 2) / (kN - 1));
    // All kN⁴ nodes go through lcms in one call.
    cmsDoTransform(t, inks.data(), rgb.data(), static_cast<cmsUInt32Number>(kK * kN));
    cmsDeleteTransform(t);
    auto table = std::make_shared<CmykTableTransform>(input, output);
    table->nodes_.resize(kK * kN);
    for (std::size_t n = 0; n < table->nodes_.size(); ++n)
        table->nodes_[n] = Pixel4{static_cast<float>(rgb[3 * n]), static_cast<float>(rgb[3 * n + 1]),
                                  static_cast<float>(rgb[3 * n + 2]), 0.0f} *
                           (255.0f / 65535.0f);
    return table;
}

void CmykTableTransform::Convert(const std::uint8_t* in, std::uint8_t* out,
                                 std::size_t width) const {
    const Positions& pos = GridPositions();
    // For inverted CMYK, XOR with 255 turns each byte v into 255 − v before the lookup.
    const std::uint8_t flip = Input() == PixelLayout::CmykInverted ? 255 : 0;
    // Red goes to byte 0 for RGB and byte 2 for BGR; green always stays in the middle.
    const int red = Output() == PixelLayout::Rgb ? 0 : 2;
    const Pixel4* nodes = nodes_.data();
    const Pixel4 zero = {0, 0, 0, 0}, top = {255, 255, 255, 255};
    // Each pixel is read whole before it is written, and its output is
    // narrower: safe in place.
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = in + 4 * x;
        const std::size_t c = p[0] ^ flip, m = p[1] ^ flip, y = p[2] ^ flip, k = p[3] ^ flip;
        const float fc = pos.fraction[c], fm = pos.fraction[m], fy = pos.fraction[y],
                    fk = pos.fraction[k];
        const Pixel4* base =
            nodes + pos.node[c] * kC + pos.node[m] * kM + pos.node[y] * kY + pos.node[k] * kK;
        // The tetrahedron of the cube that holds the point: from the base
        // corner along the inks in the order of their fractions.
        std::size_t s1, s2;
        float f1, f2, f3;
        // For example, with fc 0.6, fm 0.3 and fy 0.1 the path runs base, +cyan, +cyan+magenta,
        // +all three, with weights 0.6, 0.3 and 0.1 on the successive differences.
        if (fc >= fm) {
            if (fm >= fy)
                s1 = kC, s2 = kC + kM, f1 = fc, f2 = fm, f3 = fy;
            else if (fc >= fy)
                s1 = kC, s2 = kC + kY, f1 = fc, f2 = fy, f3 = fm;
            else
                s1 = kY, s2 = kY + kC, f1 = fy, f2 = fc, f3 = fm;
        } else {
            if (fc >= fy)
                s1 = kM, s2 = kM + kC, f1 = fm, f2 = fc, f3 = fy;
            else if (fm >= fy)
                s1 = kM, s2 = kM + kY, f1 = fm, f2 = fy, f3 = fc;
            else
                s1 = kY, s2 = kY + kM, f1 = fy, f2 = fm, f3 = fc;
        }
        constexpr std::size_t s3 = kC + kM + kY;
        auto at = [&](const Pixel4* b) {
            return b[0] + f1 * (b[s1] - b[0]) + f2 * (b[s2] - b[s1]) + f3 * (b[s3] - b[s2]);
        };
        // The same cell is interpolated at its black node and at the next black node, kK further
        // on, and the two results are blended by the black fraction.
        const Pixel4 lower = at(base), upper = at(base + kK);
        // Adding 0.5 and then clamping each lane to 0–255 makes the later truncation round to
        // nearest: 127.6 becomes 128.1, then 128.
        Pixel4 v = lower + fk * (upper - lower) + 0.5f;
        v = v > zero ? v : zero;
        v = v < top ? v : top;
        // __builtin_convertvector truncates each lane; after the clamp every lane is non-negative,
        // so the result is the rounded level.
        const Index4 level = __builtin_convertvector(v, Index4);
        std::uint8_t* q = out + 3 * x;
        q[red] = static_cast<std::uint8_t>(level[0]);
        q[1] = static_cast<std::uint8_t>(level[1]);
        q[2 - red] = static_cast<std::uint8_t>(level[2]);
    }
}

} // namespace platform
