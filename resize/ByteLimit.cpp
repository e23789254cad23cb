#include "resize/ByteLimit.h"

#include <algorithm>
#include <cmath>

namespace resize {

namespace {

// The encoder's quantisation scale for a quality (as libjpeg's
// jpeg_quality_scaling): the tables are the standard ones times scale/100.
double ScaleOf(int quality) {
    quality = std::clamp(quality, 1, 100);
    // Quality 100 gives scale 0; the tables then hold ones, as at scale 1.
    return quality < 50 ? 5000.0 / quality : std::max(1.0, 200.0 - 2.0 * quality);
}

double QualityOf(double scale) {
    return scale <= 100.0 ? (200.0 - scale) / 2.0 : 5000.0 / scale;
}

// On photos a file's size follows the scale as size ~ scale^-k, k near 0.6
// (measured on the benchmark photos); two tries give the picture's own k.
constexpr double kTypicalExponent = 0.6;

constexpr int kPredictedTries = 5;

struct Point {
    int quality;
    std::uint64_t size;
};

// The quality at which the size should just reach the limit: a secant step
// through the last two tries on the log-log curve (from the latest alone
// with the typical exponent).
double PredictQuality(const Point& latest, const std::optional<Point>& previous,
                      std::uint64_t limit) {
    double k = kTypicalExponent;
    if (previous && previous->size > 0 && latest.size > 0 && previous->size != latest.size) {
        const double ratio = std::log(ScaleOf(previous->quality) / ScaleOf(latest.quality));
        if (ratio != 0)
            k = std::clamp(std::log(double(latest.size) / double(previous->size)) / ratio, 0.1,
                           4.0);
    }
    const double scale =
        ScaleOf(latest.quality) * std::pow(double(latest.size) / double(limit), 1.0 / k);
    return QualityOf(scale);
}

} // namespace

QualitySearch HighestQualityWithin(const std::function<std::uint64_t(int quality)>& sizeAt,
                                   std::uint64_t limit, int lowest, int highest) {
    QualitySearch result;
    lowest = std::min(lowest, highest);
    auto tryQuality = [&](int q) {
        ++result.encodings;
        const std::uint64_t size = sizeAt(q);
        if (q == lowest) result.lowestSize = size;
        return Point{q, size};
    };

    Point tooLarge = tryQuality(highest);
    if (tooLarge.size <= limit) {
        result.quality = highest;
        return result;
    }
    std::optional<Point> fits, previous;
    Point latest = tooLarge;
    // Invariant: every quality >= tooLarge.quality is too large, every one
    // <= fits->quality fits.
    while (!fits || fits->quality + 1 < tooLarge.quality) {
        if (tooLarge.quality == lowest) return result;
        const int from = fits ? fits->quality + 1 : lowest;
        const int to = tooLarge.quality - 1;
        // Rounded down: a try that fits leaves only its neighbour to check.
        // A picture that defies the model is halved after a few tries.
        // Once the answer is closed in, the curve between the two bounds.
        const double predicted =
            fits ? PredictQuality(tooLarge, fits, limit) : PredictQuality(latest, previous, limit);
        const int q = result.encodings < kPredictedTries
                          ? std::clamp(static_cast<int>(std::floor(predicted)), from, to)
                          : from + (to - from) / 2;
        const Point p = tryQuality(q);
        if (p.size <= limit)
            fits = p;
        else
            tooLarge = p;
        previous = latest;
        latest = p;
    }
    result.quality = fits->quality;
    return result;
}

} // namespace resize
