#include "resize/uFunctions.h"

#include "resize/SmoothResize.h"

#include "platform/Application.h"
#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/HeifImage.h"
#include "platform/JpegImage.h"
#include "platform/Paths.h"
#include "platform/StrToInt.h"
#include "platform/Streams.h"

#include <algorithm>
#include <filesystem>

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

std::string ResizedFileName(const std::string& source, const std::string& destination) {
    return platform::IsHeifFileName(source) ? platform::ChangeFileExt(destination, ".jpg")
                                            : destination;
}

namespace {

// The target size for a picture seen as seenWidth x seenHeight.
PictureSize TargetSize(int seenWidth, int seenHeight, int width, int height,
                       Proportions proportions) {
    // A picture taller than wide takes the target size turned; only the
    // size as seen (after the EXIF orientation) counts.
    if (proportions == Proportions::Keep && width > 0 && height > 0 && seenWidth > 0 &&
        seenHeight > 0)
        return FittedSize(seenWidth, seenHeight, width, height);
    if (seenHeight > seenWidth) std::swap(width, height);
    // A side of 0 would make an empty picture, and in overwrite mode an
    // empty file in place of the photo.
    if (width <= 0 || height <= 0)
        throw platform::EInvalidGraphic("Ungültige Zielgröße: " + std::to_string(width) + " x " +
                                        std::to_string(height));
    return {width, height};
}

template <class Picture>
platform::TBitmap Resized(const Picture& picture, PictureSize size, Resampling resampling) {
    platform::TBitmap bitmap;
    bitmap.SetWidth(size.width);
    bitmap.SetHeight(size.height);
    if (resampling == Resampling::Smooth)
        SmoothDraw(picture, bitmap);
    else
        picture.StretchDraw(bitmap, platform::TRect{0, 0, size.width, size.height});
    return bitmap;
}

void SaveResized(platform::TJPEGImage& jpeg, const std::string& destination,
                 const QualityControls& quality, platform::ExistingFile existing) {
    if (quality.QualityOptionChecked()) {
        jpeg.CompressionQuality = quality.QualityPosition() & 0xFF;
        jpeg.Compress();
        platform::Application::ProcessMessages();
    }
    if (existing == platform::ExistingFile::Replace) {
        jpeg.SaveToFile(destination);
        return;
    }
    jpeg.Compress();
    platform::WriteWholeFile(destination, jpeg.Data(), existing);
}

bool ResizeHeifFile(const std::string& source, const std::string& destination, int width,
                    int height, const QualityControls& quality, Proportions proportions,
                    Resampling resampling, platform::ReadNotes* notes) {
    const std::string target = ResizedFileName(source, destination);
    // Over the original means beside it: never over another picture that
    // happens to have the JPEG's name, such as the phone's own export.
    const bool beside = destination == source;
    std::error_code ec;
    if (beside &&
        std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found)
        throw platform::EFCreateError(
            target, "Eine Datei dieses Namens ist schon vorhanden. Das verkleinerte HEIF-Bild "
                    "wird neben das Original geschrieben und ersetzt keine vorhandene Datei; "
                    "beide bleiben unverändert");

    platform::THeifImage heif;
    heif.LoadFromFile(source);
    if (notes && heif.ColourToSrgb().Unusable()) notes->unusableProfile = true;
    platform::TJPEGImage jpeg;
    jpeg.Assign(Resized(heif, TargetSize(heif.Width(), heif.Height(), width, height, proportions),
                        resampling));
    SaveResized(jpeg, target, quality,
                beside ? platform::ExistingFile::Keep : platform::ExistingFile::Replace);
    return true;
}

} // namespace

bool ResizeJpegFile(const std::string& source, const std::string& destination, int width,
                    int height, const QualityControls& quality, Proportions proportions,
                    Resampling resampling, platform::ReadNotes* notes) {
    if (platform::IsHeifFileName(source))
        return ResizeHeifFile(source, destination, width, height, quality, proportions, resampling,
                              notes);

    platform::TJPEGImage jpeg;
    jpeg.LoadFromFile(source);
    if (notes && jpeg.ColourToSrgb().Unusable()) notes->unusableProfile = true;
    jpeg.Assign(Resized(jpeg, TargetSize(jpeg.Width(), jpeg.Height(), width, height, proportions),
                        resampling));
    SaveResized(jpeg, destination, quality, platform::ExistingFile::Replace);
    return true;
}

} // namespace resize
