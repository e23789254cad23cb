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
// (measured on the benchmark photos): on a log-log scale nearly a line.
constexpr double kTypicalExponent = 0.6;

// After this many tries the search halves the range instead of predicting.
constexpr int kPredictedTries = 6;

// One try on the log-log scale: x the log of the scale, y the log of the
// size over the limit (above 0: too large). y falls as x grows.
struct Point {
    int quality;
    double x, y;
};

// Where y reaches 0: by regula falsi between the two bounds once the answer
// is closed in, by a secant through the last two tries before, and from the
// first try alone with the typical exponent.
double PredictX(const std::optional<Point>& fits, const Point& tooLarge, const Point& latest,
                const std::optional<Point>& previous) {
    if (fits && fits->y < tooLarge.y)
        return tooLarge.x - tooLarge.y * (fits->x - tooLarge.x) / (fits->y - tooLarge.y);
    if (previous && previous->x != latest.x) {
        const double slope = (latest.y - previous->y) / (latest.x - previous->x);
        if (slope < 0) return latest.x - latest.y / slope;
    }
    return latest.x + latest.y / kTypicalExponent;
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
        return std::pair{size <= limit,
                         Point{q, std::log(ScaleOf(q)),
                               std::log(double(std::max<std::uint64_t>(size, 1)) / double(limit))}};
    };

    auto [firstFits, first] = tryQuality(highest);
    if (firstFits) {
        result.quality = highest;
        return result;
    }
    // Invariant: every quality >= tooLarge.quality is too large, every one
    // <= fits->quality fits.
    Point tooLarge = first, latest = first;
    std::optional<Point> fits, previous;
    bool lastFitted = false;
    while (!fits || fits->quality + 1 < tooLarge.quality) {
        if (tooLarge.quality == lowest) return result;
        const int from = fits ? fits->quality + 1 : lowest;
        const int to = tooLarge.quality - 1;
        // The nearest whole quality: the answer or its neighbour, which is
        // tried next.
        const int q = result.encodings < kPredictedTries
                          ? std::clamp(static_cast<int>(std::round(QualityOf(
                                           std::exp(PredictX(fits, tooLarge, latest, previous))))),
                                       from, to)
                          : from + (to - from) / 2;
        auto [fit, p] = tryQuality(q);
        // Illinois: a bound kept twice in a row counts half, so that the
        // answer is closed in from its other side too.
        if (fit) {
            if (lastFitted && result.encodings > 2) tooLarge.y /= 2;
            fits = p;
        } else {
            if (!lastFitted && fits) fits->y /= 2;
            tooLarge = p;
        }
        lastFitted = fit;
        previous = latest;
        latest = p;
    }
    result.quality = fits->quality;
    return result;
}

} // namespace resize
