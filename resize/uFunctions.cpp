#include "resize/uFunctions.h"

#include "resize/ByteLimit.h"
#include "resize/SmoothResize.h"

#include "platform/Application.h"
#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/JpegDates.h"
#include "platform/JpegImage.h"
#include "platform/StrToInt.h"
#include "platform/Streams.h"

#include <algorithm>
#include <vector>

namespace resize {

namespace {

std::int32_t TargetSide(const SizeControls& controls, int SizePreset::*side,
                        std::string (SizeControls::*text)() const) {
    for (int i = 0; i < static_cast<int>(kSizePresets.size()); ++i)
        if (controls.PresetChecked(i)) return kSizePresets[static_cast<std::size_t>(i)].*side;
    if (controls.ManualChecked()) return platform::StrToInt((controls.*text)());
    return 0;
}

// Encodes the resized picture within extras.maxBytes (when set) and writes it
// with the date block (when asked). Nothing is written on failure.
void SaveWithinLimit(platform::TJPEGImage& jpeg, const std::string& destination, int quality,
                     const ResizeExtras& extras, const std::vector<std::uint8_t>& dateSegment,
                     ResizeOutcome& outcome) {
    auto encode = [&](int q) -> const std::vector<std::uint8_t>& {
        jpeg.CompressionQuality = q;
        jpeg.Compress();
        platform::Application::ProcessMessages();
        return jpeg.Data();
    };
    std::vector<std::uint8_t> best;
    int chosen = quality;
    if (extras.maxBytes == 0) {
        best = encode(quality);
        outcome.encodings = 1;
    } else {
        int encoded = -1; // the quality jpeg.Data() holds
        const QualitySearch search = HighestQualityWithin(
            [&](int q) {
                const std::uint64_t size = encode(q).size() + dateSegment.size();
                encoded = q;
                if (size <= extras.maxBytes) best = jpeg.Data(); // the highest fitting so far
                return size;
            },
            extras.maxBytes, kLowestLimitQuality, quality);
        outcome.encodings = search.encodings;
        if (!search.quality)
            throw platform::Exception(
                "Auch mit Qualität " + std::to_string(std::min(kLowestLimitQuality, quality)) +
                " wird das Bild " + std::to_string(search.lowestSize) +
                " Bytes groß, mehr als die erlaubten " + std::to_string(extras.maxBytes) +
                " Bytes; es wurde nicht geschrieben");
        chosen = *search.quality;
        if (encoded == chosen) best = jpeg.Data();
    }
    outcome.quality = chosen;
    platform::WriteWholeFile(destination,
                             dateSegment.empty() ? best : platform::WithSegment(best, dateSegment));
}

} // namespace

std::int32_t GetTargetWidth(const SizeControls& controls) {
    return TargetSide(controls, &SizePreset::width, &SizeControls::WidthText);
}

std::int32_t GetTargetHeight(const SizeControls& controls) {
    return TargetSide(controls, &SizePreset::height, &SizeControls::HeightText);
}

PictureSize FittedSize(int seenWidth, int seenHeight, int width, int height) {
    if (seenHeight > seenWidth) std::swap(width, height);
    const std::int64_t w = seenWidth, h = seenHeight, boxW = width, boxH = height;
    // Rounded halves up, in whole numbers so that no factor is off by a pixel.
    auto scaled = [](std::int64_t side, std::int64_t num, std::int64_t den) {
        return static_cast<int>(std::max<std::int64_t>(1, (2 * side * num + den) / (2 * den)));
    };
    if (boxW * h <= boxH * w) return {width, scaled(h, boxW, w)};
    return {scaled(w, boxH, h), height};
}

bool ResizeJpegFile(const std::string& source, const std::string& destination, int width,
                    int height, const QualityControls& quality, Proportions proportions,
                    Resampling resampling, const ResizeExtras& extras, ResizeOutcome* outcome) {
    platform::TJPEGImage jpeg;
    jpeg.LoadFromFile(source);
    if (outcome && jpeg.ColourToSrgb().Unusable()) outcome->notes.unusableProfile = true;
    // Taken before the source's bytes are dropped for the resized picture.
    const std::vector<std::uint8_t> dateSegment =
        extras.keepDate ? platform::DateExifSegment(jpeg.Data()) : std::vector<std::uint8_t>{};

    // A picture taller than wide takes the target size turned; only the
    // size as seen (after the EXIF orientation) counts.
    const bool portrait = jpeg.Height() > jpeg.Width();
    if (extras.shrinkOnly && jpeg.Width() > 0 && jpeg.Height() > 0 &&
        jpeg.Width() <= (portrait ? height : width) &&
        jpeg.Height() <= (portrait ? width : height)) {
        // Within the target: the picture keeps its size, copied pixel for
        // pixel (upright), which no filter could better.
        width = jpeg.Width();
        height = jpeg.Height();
        resampling = Resampling::Nearest;
    } else if (proportions == Proportions::Keep && width > 0 && height > 0 && jpeg.Width() > 0 &&
               jpeg.Height() > 0) {
        const PictureSize fitted = FittedSize(jpeg.Width(), jpeg.Height(), width, height);
        width = fitted.width;
        height = fitted.height;
    } else if (portrait) {
        std::swap(width, height);
    }
    // A side of 0 would make an empty picture, and in overwrite mode an
    // empty file in place of the photo.
    if (width <= 0 || height <= 0)
        throw platform::EInvalidGraphic("Ungültige Zielgröße: " + std::to_string(width) + " x " +
                                        std::to_string(height));

    platform::TBitmap bitmap;
    bitmap.SetWidth(width);
    bitmap.SetHeight(height);
    if (resampling == Resampling::Smooth)
        SmoothDraw(jpeg, bitmap);
    else
        jpeg.StretchDraw(bitmap, platform::TRect{0, 0, width, height});
    jpeg.Assign(std::move(bitmap));

    ResizeOutcome ignored;
    ResizeOutcome& result = outcome ? *outcome : ignored;
    if (extras.maxBytes > 0 || extras.keepDate) {
        const int ceiling = quality.QualityOptionChecked() ? quality.QualityPosition() & 0xFF
                                                           : jpeg.CompressionQuality;
        SaveWithinLimit(jpeg, destination, ceiling, extras, dateSegment, result);
        return true;
    }
    result.encodings = 1;
    result.quality = jpeg.CompressionQuality;
    if (quality.QualityOptionChecked()) {
        jpeg.CompressionQuality = quality.QualityPosition() & 0xFF;
        result.quality = jpeg.CompressionQuality;
        jpeg.Compress();
        platform::Application::ProcessMessages();
    }
    jpeg.SaveToFile(destination);
    return true;
}

} // namespace resize
