#include "resize/uFunctions.h"

#include "resize/SmoothResize.h"

#include "platform/Application.h"
#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/JpegImage.h"
#include "platform/StrToInt.h"

#include <algorithm>

namespace resize {

namespace {

std::int32_t TargetSide(const SizeControls& controls, int SizePreset::*side,
                        std::string (SizeControls::*text)() const) {
    for (int i = 0; i < static_cast<int>(kSizePresets.size()); ++i)
        if (controls.PresetChecked(i)) return kSizePresets[static_cast<std::size_t>(i)].*side;
    if (controls.ManualChecked()) return platform::StrToInt((controls.*text)());
    return 0;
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
                    Resampling resampling, platform::ReadNotes* notes) {
    platform::TJPEGImage jpeg;
    jpeg.LoadFromFile(source);
    if (notes && jpeg.ColourToSrgb().Unusable()) notes->unusableProfile = true;

    // A picture taller than wide takes the target size turned; only the
    // size as seen (after the EXIF orientation) counts.
    if (proportions == Proportions::Keep && width > 0 && height > 0 && jpeg.Width() > 0 &&
        jpeg.Height() > 0) {
        const PictureSize fitted = FittedSize(jpeg.Width(), jpeg.Height(), width, height);
        width = fitted.width;
        height = fitted.height;
    } else if (jpeg.Height() > jpeg.Width()) {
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

    if (quality.QualityOptionChecked()) {
        jpeg.CompressionQuality = quality.QualityPosition() & 0xFF;
        jpeg.Compress();
        platform::Application::ProcessMessages();
    }
    jpeg.SaveToFile(destination);
    return true;
}

} // namespace resize
