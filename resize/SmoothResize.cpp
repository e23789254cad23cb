#include "resize/SmoothResize.h"

#include "colour/ColourProfile.h"
#include "formats/heif/HeifImage.h"
#include "formats/jpeg/JpegDecoder.h"
#include "formats/webp/WebpImage.h"
#include "formats/jpeg/JpegImage.h"
#include "picture/Bitmap.h"
#include "picture/Placement.h"
#include "platform/Errors.h"
#include "platform/Memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace resize {

namespace {

constexpr double kLobes = 3.0;

// The reduced-scale decoding keeps at least one and a quarter samples for
// each pixel of the result on both axes. The decoder's scaling averages the
// stored values, which darkens fine detail, and it aliases, so the Lanczos
// filter, in linear light, has to keep a real share of every reduction.
// Measured on photos after JPEG encoding (bench/RESULTS.md), decoding at 1/2
// takes about three quarters of the time of full size and loses 0.1 to
// 0.3 dB against it: from this margin on that still matches a resizer that
// decodes at full size and filters the stored values, below it falls behind.
// A target the reduced scale gives exactly is therefore filtered from the
// next larger scale. Only the scales 1/8, 1/4 and 1/2 are used: the others
// cost libjpeg-turbo more than decoding at full size does.
constexpr struct { int num, den; } kDecodeMargin{5, 4};
constexpr std::array<int, 3> kReducedEighths{1, 2, 4};

// The loops over whole rows also in a version for AVX2, chosen when the
// program starts on a processor that has it: eight floats an instruction
// in place of four.
#if defined(__x86_64__) && defined(__GNUC__)
#define VARNELO_ROW_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define VARNELO_ROW_LOOP
#endif

double Lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-12) return 1.0;
    if (x >= kLobes) return 0.0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The filter along one axis: output sample o mixes the `taps` input samples
// from start[o] with weights[o * taps ...]. Every output takes the same
// number of taps (the window moved inwards at the edges, the weights beyond
// the kernel zero), so the inner loops have one fixed length.
struct AxisFilter {
    int taps = 0;
    std::vector<int> start;
    std::vector<float> weights;
};

// Positions are continuous, decoded sample i spanning [i, i + 1). The picture
// itself spans [0, extent): a reduced-scale decoding of a size that is no
// multiple of the block gives a last sample that covers only the share
// extent - (in - 1) of real picture, the rest being the encoder's padding.
// That sample is placed at the middle of the part it covers and weighted by
// that share, so the picture is neither stretched nor pulled towards the
// padding. Output o spans [o, o + 1) x extent / out, so the edges of both
// line up. Reducing widens the kernel by the factor, so that it also filters
// out what the smaller picture cannot hold. Samples beyond the picture are
// left out and the rest weighted up to a sum of 1, so a flat colour stays
// exactly that colour to the edges.
AxisFilter MakeAxisFilter(int in, double extent, int out) {
    const double scale = extent / out;
    const double stretch = std::max(scale, 1.0);
    const double support = kLobes * stretch;
    const double lastShare = std::clamp(extent - (in - 1), 1e-6, 1.0);
    auto share = [&](int i) { return i == in - 1 ? lastShare : 1.0; };
    auto position = [&](int i) { return i + 0.5 * share(i); };

    // Each output's samples of non-zero weight, first and last.
    std::vector<std::pair<int, int>> span(static_cast<std::size_t>(out));
    int taps = 1;
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale;
        int lo = std::clamp(static_cast<int>(std::floor(centre - support)), 0, in - 1);
        int hi = std::clamp(static_cast<int>(std::ceil(centre + support)), 0, in - 1);
        while (lo < hi && std::abs(position(lo) - centre) >= support)
            ++lo;
        while (hi > lo && std::abs(position(hi) - centre) >= support)
            --hi;
        span[static_cast<std::size_t>(o)] = {lo, hi};
        taps = std::max(taps, hi - lo + 1);
    }

    AxisFilter f;
    f.taps = taps;
    platform::RequireBuffersFit(
        {platform::CheckedMul(static_cast<std::uint64_t>(out), f.taps, sizeof(float))});
    f.start.resize(static_cast<std::size_t>(out));
    f.weights.assign(static_cast<std::size_t>(out) * static_cast<std::size_t>(f.taps), 0.0f);
    std::vector<double> w(static_cast<std::size_t>(f.taps));
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale;
        const auto [lo, hi] = span[static_cast<std::size_t>(o)];
        const int first = std::min(lo, in - f.taps);
        double sum = 0;
        for (int k = 0; k < f.taps; ++k) {
            const int i = first + k;
            w[static_cast<std::size_t>(k)] =
                i < lo || i > hi ? 0.0 : share(i) * Lanczos3((position(i) - centre) / stretch);
            sum += w[static_cast<std::size_t>(k)];
        }
        if (sum < 1e-9) {
            // Only the kernel's negative lobes reach real picture (a sliver
            // of it): the nearest sample alone.
            int nearest = lo;
            for (int i = lo; i <= hi; ++i)
                if (std::abs(position(i) - centre) < std::abs(position(nearest) - centre))
                    nearest = i;
            std::fill(w.begin(), w.end(), 0.0);
            w[static_cast<std::size_t>(nearest - first)] = sum = 1.0;
        }
        f.start[static_cast<std::size_t>(o)] = first;
        float* dst = &f.weights[static_cast<std::size_t>(o) * static_cast<std::size_t>(f.taps)];
        for (int k = 0; k < f.taps; ++k)
            dst[k] = static_cast<float>(w[static_cast<std::size_t>(k)] / sum);
    }
    return f;
}

// The filter works on floats from 0 to 1: the stored 8-bit values through
// `toFloat` (linear light or the values as they are), and back through
// `toByte`, indexed by the result times kLevels. 16384 steps keep the way
// back exact for every 8-bit value also in linear light, where the dark
// values lie closest together (a step there is a fifth of a level), and the
// table (16 KiB) in the processor's first-level cache.
constexpr int kLevels = 16383;

struct LightTables {
    std::array<float, 256> toFloat{};
    std::vector<std::uint8_t> toByte;
};

double SrgbToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

LightTables MakeTables(bool linear) {
    LightTables t;
    auto decode = [linear](double v) { return linear ? SrgbToLinear(v) : v; };
    for (int i = 0; i < 256; ++i)
        t.toFloat[static_cast<std::size_t>(i)] = static_cast<float>(decode(i / 255.0));
    // Each byte value takes the indices up to where the next one is nearer:
    // the rounding of the encoded value, with 256 evaluations of the curve.
    t.toByte.resize(kLevels + 1);
    std::size_t index = 0;
    for (int b = 0; b < 256; ++b) {
        const double upTo = b == 255 ? kLevels : decode((b + 0.5) / 255.0) * kLevels;
        for (; index <= kLevels && static_cast<double>(index) <= upTo; ++index)
            t.toByte[index] = static_cast<std::uint8_t>(b);
    }
    return t;
}

const LightTables& TablesFor(FilterLight light) {
    if (light == FilterLight::Linear) {
        static const LightTables linear = MakeTables(true);
        return linear;
    }
    static const LightTables gamma = MakeTables(false);
    return gamma;
}

// Four floats in one vector register: one colour pixel (blue, green, red
// and a spare lane), so that each tap of the filter across is one multiply
// and one add.
typedef float Pixel4 __attribute__((vector_size(16)));

// One row along the width, colour: four floats an input pixel, three an
// output pixel.
void FilterAcrossColour(const AxisFilter& f, int outWidth, const Pixel4* __restrict in,
                        float* __restrict out) {
    const int taps = f.taps;
    const float* weights = f.weights.data();
    const int* start = f.start.data();
    for (int o = 0; o < outWidth; ++o) {
        const float* __restrict w = weights + static_cast<std::ptrdiff_t>(o) * taps;
        const Pixel4* __restrict p = in + start[o];
        // Two sums, so that each add need not wait for the one before.
        Pixel4 acc = {0, 0, 0, 0}, odd = {0, 0, 0, 0};
        int k = 0;
        for (; k + 1 < taps; k += 2) {
            acc += w[k] * p[k];
            odd += w[k + 1] * p[k + 1];
        }
        if (k < taps) acc += w[k] * p[k];
        acc += odd;
        out[3 * o] = acc[0];
        out[3 * o + 1] = acc[1];
        out[3 * o + 2] = acc[2];
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Two weights, each for the four floats of a pixel.
__attribute__((target("avx2,fma"))) inline __m256 WeightPair(const float* w) {
    return _mm256_setr_m128(_mm_set1_ps(w[0]), _mm_set1_ps(w[1]));
}

// The same on a processor with AVX2 and FMA: two taps an instruction, the
// two input pixels side by side in eight floats.
__attribute__((target("avx2,fma"))) void FilterAcrossColourAvx2(const AxisFilter& f, int outWidth,
                                                                const Pixel4* __restrict in,
                                                                float* __restrict out) {
    const int taps = f.taps;
    const float* weights = f.weights.data();
    const int* start = f.start.data();
    for (int o = 0; o < outWidth; ++o) {
        const float* w = weights + static_cast<std::ptrdiff_t>(o) * taps;
        const float* p = reinterpret_cast<const float*>(in + start[o]);
        __m256 acc = _mm256_setzero_ps(), odd = _mm256_setzero_ps();
        int k = 0;
        for (; k + 3 < taps; k += 4) {
            acc = _mm256_fmadd_ps(WeightPair(w + k), _mm256_loadu_ps(p + 4 * k), acc);
            odd = _mm256_fmadd_ps(WeightPair(w + k + 2), _mm256_loadu_ps(p + 4 * k + 8), odd);
        }
        if (k + 1 < taps) {
            acc = _mm256_fmadd_ps(WeightPair(w + k), _mm256_loadu_ps(p + 4 * k), acc);
            k += 2;
        }
        acc = _mm256_add_ps(acc, odd);
        __m128 sum = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
        if (k < taps) sum = _mm_fmadd_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(p + 4 * k), sum);
        alignas(16) float v[4];
        _mm_store_ps(v, sum);
        out[3 * o] = v[0];
        out[3 * o + 1] = v[1];
        out[3 * o + 2] = v[2];
    }
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif

// One row along the width, grey.
void FilterAcrossGrey(const AxisFilter& f, int outWidth, const float* __restrict in,
                      float* __restrict out) {
    const int taps = f.taps;
    const float* weights = f.weights.data();
    const int* start = f.start.data();
    for (int o = 0; o < outWidth; ++o) {
        const float* __restrict w = weights + static_cast<std::ptrdiff_t>(o) * taps;
        const float* __restrict p = in + start[o];
        float acc = 0;
        for (int k = 0; k < taps; ++k)
            acc += w[k] * p[k];
        out[o] = acc;
    }
}

// The finished floats back to bytes: first the table indices, a loop the
// compiler turns into vector instructions, then the look-ups.
VARNELO_ROW_LOOP void ToBytes(const float* __restrict sum, std::size_t n,
                              const std::uint8_t* __restrict toByte, std::uint8_t* __restrict out) {
    constexpr std::size_t kChunk = 256;
    alignas(64) std::int32_t index[kChunk];
    for (std::size_t at = 0; at < n; at += kChunk) {
        const std::size_t count = std::min(kChunk, n - at);
        for (std::size_t i = 0; i < count; ++i) {
            float v = sum[at + i] * kLevels + 0.5f;
            v = v > 0.0f ? v : 0.0f;
            v = v < static_cast<float>(kLevels) ? v : static_cast<float>(kLevels);
            index[i] = static_cast<std::int32_t>(v);
        }
        for (std::size_t i = 0; i < count; ++i)
            out[at + i] = toByte[index[i]];
    }
}

// One output row from `taps` filtered rows, `n` floats each.
VARNELO_ROW_LOOP void FilterDown(const float* const* rows, const float* w, int taps, int n,
                                 float* __restrict acc) {
    std::fill(acc, acc + n, 0.0f);
    int k = 0;
    for (; k + 4 <= taps; k += 4) {
        const float* __restrict r0 = rows[k];
        const float* __restrict r1 = rows[k + 1];
        const float* __restrict r2 = rows[k + 2];
        const float* __restrict r3 = rows[k + 3];
        const float w0 = w[k], w1 = w[k + 1], w2 = w[k + 2], w3 = w[k + 3];
        for (int i = 0; i < n; ++i)
            acc[i] += w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
    }
    for (; k < taps; ++k) {
        const float* __restrict r = rows[k];
        const float wk = w[k];
        for (int i = 0; i < n; ++i)
            acc[i] += wk * r[i];
    }
}

// The filter streamed over the decoded rows: each row is filtered across as
// it comes and kept in a ring of as many rows as the vertical filter takes;
// an output row is made as soon as its last input row is there.
class StreamedFilter {
public:
    // `extentWidth` and `extentHeight`: the picture's exact size at the
    // decoded scale, which the decoded size rounds up (0: the decoded size).
    // With `shaper`, colour rows are taken into the linear light of their
    // profile and the filtered pixels through its matrix into linear sRGB
    // (`tables` then are the linear ones).
    StreamedFilter(platform::TBitmap& target, int outWidth, int outHeight, int orientation,
                   const LightTables& tables, double extentWidth, double extentHeight,
                   const platform::LinearShaper* shaper = nullptr)
        : outWidth_(outWidth), outHeight_(outHeight), extentWidth_(extentWidth),
          extentHeight_(extentHeight), tables_(tables), shaper_(shaper),
          place_(platform::PlaceInto(target, platform::TRect{0, 0, target.Width(), target.Height()},
                                     outWidth, outHeight, orientation, 3)) {}

    void Start(int width, int height, int channels) {
        channels_ = channels;
        across_ = MakeAxisFilter(width, ExactExtent(width, extentWidth_), outWidth_);
        down_ = MakeAxisFilter(height, ExactExtent(height, extentHeight_), outHeight_);
        const std::size_t lanes = channels == 1 ? 1 : 4;
        const std::size_t rowFloats = static_cast<std::size_t>(outWidth_) * channels;
        platform::RequireBuffersFit(
            {platform::CheckedMul(static_cast<std::uint64_t>(width), lanes, sizeof(float)),
             platform::CheckedMul(rowFloats, static_cast<std::uint64_t>(down_.taps) + 1,
                                  sizeof(float))});
        input_.assign(channels == 1 ? (static_cast<std::size_t>(width) + 3) / 4
                                    : static_cast<std::size_t>(width),
                      Pixel4{0, 0, 0, 0});
        ring_.assign(rowFloats * static_cast<std::size_t>(down_.taps), 0.0f);
        sum_.assign(rowFloats, 0.0f);
        output_.assign(static_cast<std::size_t>(outWidth_) * 3, 0);
        rows_.assign(static_cast<std::size_t>(down_.taps), nullptr);
        width_ = width;
    }

    void Row(int row, const std::uint8_t* pixels) {
        const std::size_t rowFloats = static_cast<std::size_t>(outWidth_) * channels_;
        float* filtered = &ring_[static_cast<std::size_t>(row % down_.taps) * rowFloats];
        const float* toFloat = tables_.toFloat.data();
        const std::size_t width = static_cast<std::size_t>(width_);
        if (channels_ == 1) {
            float* __restrict in = reinterpret_cast<float*>(input_.data());
            for (std::size_t x = 0; x < width; ++x)
                in[x] = toFloat[pixels[x]];
            FilterAcrossGrey(across_, outWidth_, in, filtered);
        } else {
            Pixel4* __restrict in = input_.data();
            if (shaper_) {
                const float* blue = shaper_->toLinear[2].data();
                const float* green = shaper_->toLinear[1].data();
                const float* red = shaper_->toLinear[0].data();
                for (std::size_t x = 0; x < width; ++x)
                    in[x] = Pixel4{blue[pixels[3 * x]], green[pixels[3 * x + 1]],
                                   red[pixels[3 * x + 2]], 0.0f};
            } else {
                for (std::size_t x = 0; x < width; ++x)
                    in[x] = Pixel4{toFloat[pixels[3 * x]], toFloat[pixels[3 * x + 1]],
                                   toFloat[pixels[3 * x + 2]], 0.0f};
            }
#if defined(__x86_64__) && defined(__GNUC__)
            if (kHaveAvx2) {
                FilterAcrossColourAvx2(across_, outWidth_, in, filtered);
                return EmitReady(row);
            }
#endif
            FilterAcrossColour(across_, outWidth_, in, filtered);
        }
        EmitReady(row);
    }

    bool Complete() const {
        return next_ == outHeight_;
    }

private:
    // The exact extent where it is what the decoded size rounds up, else the
    // decoded size itself.
    static double ExactExtent(int decoded, double exact) {
        return exact > decoded - 1 && exact <= decoded ? exact : decoded;
    }

    // Every output row whose last input row `row` is.
    void EmitReady(int row) {
        while (next_ < outHeight_ &&
               down_.start[static_cast<std::size_t>(next_)] + down_.taps - 1 <= row)
            Emit(next_++);
    }

    void Emit(int y) {
        const std::size_t rowFloats = static_cast<std::size_t>(outWidth_) * channels_;
        const int first = down_.start[static_cast<std::size_t>(y)];
        for (int k = 0; k < down_.taps; ++k)
            rows_[static_cast<std::size_t>(k)] =
                &ring_[static_cast<std::size_t>((first + k) % down_.taps) * rowFloats];
        FilterDown(rows_.data(), &down_.weights[static_cast<std::size_t>(y) * down_.taps],
                   down_.taps, static_cast<int>(rowFloats), sum_.data());
        if (shaper_ && channels_ == 3) ToSrgbPrimaries(sum_.data());
        std::uint8_t* out = output_.data();
        ToBytes(sum_.data(), rowFloats, tables_.toByte.data(), out);
        if (channels_ == 1) {
            // Grey to blue, green and red, from the back so nothing is
            // overwritten before it is read.
            for (std::size_t x = static_cast<std::size_t>(outWidth_); x-- > 0;)
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = out[x];
        }
        platform::PlaceRow<3>(place_, y, out);
    }

    // The filtered row (blue, green, red in the profile's linear light)
    // through the profile's matrix: a linear map, so applying it after the
    // filter gives what applying it before would, short of clipping.
    void ToSrgbPrimaries(float* __restrict row) const {
        const auto& m = shaper_->toSrgb;
        for (std::size_t x = 0; x < static_cast<std::size_t>(outWidth_); ++x) {
            const float b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
            row[3 * x] = m[2][0] * r + m[2][1] * g + m[2][2] * b;
            row[3 * x + 1] = m[1][0] * r + m[1][1] * g + m[1][2] * b;
            row[3 * x + 2] = m[0][0] * r + m[0][1] * g + m[0][2] * b;
        }
    }

    const int outWidth_, outHeight_;
    const double extentWidth_, extentHeight_;
    const LightTables& tables_;
    const platform::LinearShaper* const shaper_;
    platform::Placement place_;
    int width_ = 0, channels_ = 0, next_ = 0;
    AxisFilter across_, down_;
    std::vector<Pixel4> input_; // one decoded row (grey: four pixels an element)
    std::vector<float> ring_, sum_;
    std::vector<const float*> rows_;
    std::vector<std::uint8_t> output_;
};

// The profile whose linear light the colour rows are filtered in, when the
// decoded rows are to stay in the picture's own colours: a matrix-shaper
// profile costs a matrix on each pixel of the result only, in place of a
// conversion of every decoded pixel. Nothing for every other profile (lcms's
// lookup tables, non-matrix nclx), for filtering in gamma and for
// convertRowsFirst: the rows are then turned into sRGB as they are decoded.
const platform::LinearShaper* ShaperForFilter(const platform::SrgbConversion& colour,
                                              const SmoothSettings& settings) {
    if (!colour.transform || settings.light != FilterLight::Linear || settings.convertRowsFirst)
        return nullptr;
    return colour.transform->Shaper();
}

} // namespace

int DecodeEighths(int storedWidth, int storedHeight, int targetWidth, int targetHeight) {
    // The picture's exact size at n / 8 against the target's times the
    // margin, in whole numbers.
    auto enough = [](int stored, int target, int n) {
        return static_cast<std::int64_t>(stored) * n * kDecodeMargin.den >=
               static_cast<std::int64_t>(target) * 8 * kDecodeMargin.num;
    };
    for (int n : kReducedEighths)
        if (enough(storedWidth, targetWidth, n) && enough(storedHeight, targetHeight, n)) return n;
    return 8;
}

void SmoothDraw(const platform::TJPEGImage& jpeg, platform::TBitmap& target,
                const SmoothSettings& settings) {
    if (target.PixelFormat() != platform::TPixelFormat::pf24bit || target.Empty())
        throw platform::EInvalidGraphic();
    // The filter works on the picture as stored; the finished rows are
    // turned into place.
    const int orientation = jpeg.Orientation();
    const bool turned = platform::Transposes(orientation);
    const int outWidth = turned ? target.Height() : target.Width();
    const int outHeight = turned ? target.Width() : target.Height();
    const bool stored = jpeg.StoredWidth() > 0 && jpeg.StoredHeight() > 0;
    int eighths = std::clamp(settings.decodeEighths, 0, 8);
    if (eighths == 0)
        eighths = stored
                      ? DecodeEighths(jpeg.StoredWidth(), jpeg.StoredHeight(), outWidth, outHeight)
                      : 8;

    const platform::ColourTransform* colour = jpeg.ColourToSrgb().transform.get();
    const platform::LinearShaper* shaper = ShaperForFilter(jpeg.ColourToSrgb(), settings);
    StreamedFilter filter(target, outWidth, outHeight, orientation, TablesFor(settings.light),
                          stored ? jpeg.StoredWidth() * (eighths / 8.0) : 0.0,
                          stored ? jpeg.StoredHeight() * (eighths / 8.0) : 0.0, shaper);
    const bool ended = platform::DecodeScaledRows(
        jpeg.Data(), eighths,
        {[&](int width, int height, int channels) { filter.Start(width, height, channels); },
         [&](int row, const std::uint8_t* pixels) { filter.Row(row, pixels); }},
        shaper ? nullptr : colour);
    if (ended) jpeg.NoteCutShort();
    if (!filter.Complete()) throw platform::EInvalidGraphic();
}

void SmoothDraw(const platform::THeifImage& heif, platform::TBitmap& target,
                const SmoothSettings& settings) {
    if (target.PixelFormat() != platform::TPixelFormat::pf24bit || target.Empty())
        throw platform::EInvalidGraphic();
    // libheif has turned the picture already, and decodes it at its own size.
    const platform::LinearShaper* shaper = ShaperForFilter(heif.ColourToSrgb(), settings);
    StreamedFilter filter(target, target.Width(), target.Height(), 1, TablesFor(settings.light),
                          0.0, 0.0, shaper);
    heif.DecodeRows([&](int width, int height) { filter.Start(width, height, 3); },
                    [&](int row, const std::uint8_t* bgr) { filter.Row(row, bgr); },
                    shaper == nullptr);
    if (!filter.Complete()) throw platform::EInvalidGraphic();
}

void SmoothDraw(const platform::TWebPImage& webp, platform::TBitmap& target,
                const SmoothSettings& settings) {
    if (target.PixelFormat() != platform::TPixelFormat::pf24bit || target.Empty())
        throw platform::EInvalidGraphic();
    const int orientation = webp.Orientation();
    const bool turned = platform::Transposes(orientation);
    const int outWidth = turned ? target.Height() : target.Width();
    const int outHeight = turned ? target.Width() : target.Height();
    // libwebp's reduction averages whole areas into exactly the size asked
    // for, so the decoded picture's extent is its size; the filter then has
    // a margin of half the target again, as on the JPEG path.
    std::optional<std::pair<int, int>> atMost;
    if (settings.decodeEighths != 8)
        atMost = std::pair<int, int>{int(std::min<std::int64_t>(std::int64_t(outWidth) * 3 / 2 + 1, INT32_MAX)),
                                     int(std::min<std::int64_t>(std::int64_t(outHeight) * 3 / 2 + 1, INT32_MAX))};
    const platform::LinearShaper* shaper = ShaperForFilter(webp.ColourToSrgb(), settings);
    StreamedFilter filter(target, outWidth, outHeight, orientation, TablesFor(settings.light),
                          0.0, 0.0, shaper);
    webp.DecodeRows([&](int width, int height) { filter.Start(width, height, 3); },
                    [&](int row, const std::uint8_t* bgr) { filter.Row(row, bgr); }, atMost,
                    shaper == nullptr);
    if (!filter.Complete()) throw platform::EInvalidGraphic();
}

} // namespace resize
