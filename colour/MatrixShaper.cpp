#include "MatrixShaper.h"

#include <lcms2.h>

#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace platform {

namespace {

typedef std::int32_t Index4 __attribute__((vector_size(16)));

double SrgbDecode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The three colorants (XYZ of full red, green, blue, adapted to D50 as the
// profile stores them) as the columns of a matrix.
bool ReadColorants(cmsHPROFILE p, double m[3][3]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
        if (!xyz) return false;
        m[0][c] = xyz->X, m[1][c] = xyz->Y, m[2][c] = xyz->Z;
    }
    return true;
}

bool Invert(const double m[3][3], double inv[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!std::isfinite(det) || std::abs(det) < 1e-9) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The cofactor of (j, i), over the determinant.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inv[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    return true;
}

// sRGB's colorants as lcms builds its own sRGB profile: the target the
// profile's light is turned into.
bool SrgbToXyzInverse(double inv[3][3]) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (!srgb) return false;
    double m[3][3];
    const bool ok = ReadColorants(srgb, m) && Invert(m, inv);
    cmsCloseProfile(srgb);
    return ok;
}

} // namespace

const std::array<std::uint8_t, kLinearSteps + 1>& LinearToSrgbLevels() {
    // Each level takes the steps up to where the next one is nearer: the
    // rounding of the encoded value, with 256 evaluations of the curve.
    static const auto levels = [] {
        std::array<std::uint8_t, kLinearSteps + 1> t{};
        std::size_t step = 0;
        for (int b = 0; b < 256; ++b) {
            const double upTo = b == 255 ? kLinearSteps : SrgbDecode((b + 0.5) / 255.0) * kLinearSteps;
            for (; step <= kLinearSteps && static_cast<double>(step) <= upTo; ++step)
                t[step] = static_cast<std::uint8_t>(b);
        }
        return t;
    }();
    return levels;
}

bool ReadLinearShaper(void* handle, LinearShaper& shaper) {
    cmsHPROFILE p = handle;
    if (cmsGetColorSpace(p) != cmsSigRgbData || cmsGetPCS(p) != cmsSigXYZData) return false;
    const cmsProfileClassSignature cls = cmsGetDeviceClass(p);
    if (cls != cmsSigInputClass && cls != cmsSigDisplayClass && cls != cmsSigOutputClass &&
        cls != cmsSigColorSpaceClass)
        return false;
    // lcms takes a table of any intent before the matrix, falling back to AToB0.
    for (cmsTagSignature table : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag,
                                  cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag})
        if (cmsIsTag(p, table)) return false;
    if (!cmsIsMatrixShaper(p)) return false;

    double colorants[3][3], fromXyz[3][3];
    if (!ReadColorants(p, colorants) || !SrgbToXyzInverse(fromXyz)) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k)
                v += fromXyz[i][k] * colorants[k][j];
            if (!std::isfinite(v) || std::abs(v) > 64) return false;
            shaper.toSrgb[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                static_cast<float>(v);
        }

    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (std::size_t c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(p, curves[c]));
        if (!curve) return false;
        for (std::size_t i = 0; i < 256; ++i) {
            const float v = cmsEvalToneCurveFloat(curve, static_cast<float>(i) / 255.0f);
            if (!std::isfinite(v) || std::abs(v) > 64) return false;
            shaper.toLinear[c][i] = v;
        }
        // A black above zero would move black-point compensation, which
        // this path leaves out.
        if (std::abs(shaper.toLinear[c][0]) > 1e-6f) return false;
    }
    return true;
}

MatrixShaperTransform::MatrixShaperTransform(PixelLayout input, PixelLayout output,
                                             const LinearShaper& shaper)
    : ColourTransform(input, output), shaper_(shaper) {
    const auto& m = shaper.toSrgb;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t v = 0; v < 256; ++v)
            shares_[c][v] = Pixel4{m[0][c], m[1][c], m[2][c], 0.0f} *
                            (shaper.toLinear[c][v] * static_cast<float>(kLinearSteps));
    // Red's shares carry the half step that makes the truncation a rounding.
    for (auto& share : shares_[0])
        share += 0.5f;
    // Red's place and a pixel's bytes, for input and output.
    auto red = [](PixelLayout l) { return l == PixelLayout::Rgb || l == PixelLayout::Rgba ? 0 : 2; };
    const int code = (red(input) ? 8 : 0) | (BytesPerPixel(input) == 4 ? 4 : 0) |
                     (red(output) ? 2 : 0) | (BytesPerPixel(output) == 4 ? 1 : 0);
    static constexpr Kernel kernels[16] = {
        &Run<0, 3, 0, 3>, &Run<0, 3, 0, 4>, &Run<0, 3, 2, 3>, &Run<0, 3, 2, 4>,
        &Run<0, 4, 0, 3>, &Run<0, 4, 0, 4>, &Run<0, 4, 2, 3>, &Run<0, 4, 2, 4>,
        &Run<2, 3, 0, 3>, &Run<2, 3, 0, 4>, &Run<2, 3, 2, 3>, &Run<2, 3, 2, 4>,
        &Run<2, 4, 0, 3>, &Run<2, 4, 0, 4>, &Run<2, 4, 2, 3>, &Run<2, 4, 2, 4>,
    };
    kernel_ = kernels[code];
}

void MatrixShaperTransform::Convert(const std::uint8_t* in, std::uint8_t* out,
                                    std::size_t width) const {
    kernel_(*this, in, out, width);
}

template <int InRed, int InStep, int OutRed, int OutStep>
void MatrixShaperTransform::Run(const MatrixShaperTransform& t, const std::uint8_t* in,
                                std::uint8_t* out, std::size_t width) {
    const Pixel4* red = t.shares_[0].data();
    const Pixel4* green = t.shares_[1].data();
    const Pixel4* blue = t.shares_[2].data();
    constexpr float kSteps = kLinearSteps;
    const Pixel4 zero = {0, 0, 0, 0}, top = {kSteps, kSteps, kSteps, kSteps};
    const std::uint8_t* levels = LinearToSrgbLevels().data();
    // Each pixel is read whole before it is written: safe in place, as an
    // output pixel is never wider than its input.
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = in + x * InStep;
        Pixel4 v = red[p[InRed]] + green[p[1]] + blue[p[2 - InRed]];
#if defined(__SSE__)
        v = _mm_min_ps(_mm_max_ps(v, zero), top);
#else
        v = v > zero ? v : zero;
        v = v < top ? v : top;
#endif
        const Index4 i = __builtin_convertvector(v, Index4);
        const std::uint8_t alpha = InStep == 4 ? p[3] : 255;
        std::uint8_t* q = out + x * OutStep;
        // Unsigned indices (never negative after the clamp) spare the sign extension.
        q[OutRed] = levels[static_cast<std::uint32_t>(i[0])];
        q[1] = levels[static_cast<std::uint32_t>(i[1])];
        q[2 - OutRed] = levels[static_cast<std::uint32_t>(i[2])];
        if constexpr (OutStep == 4) q[3] = alpha;
    }
}

} // namespace platform
