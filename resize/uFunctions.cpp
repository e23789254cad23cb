/*
 * Resizes one picture file and writes it as JPEG. ResizeJpegFile picks the path by extension:
 * HEIF, AVIF and WebP go through ResizeReadOnlyFile, and everything else is loaded as JPEG. Both
 * paths work out the size with TargetSize, draw into a bitmap with Resized, and hand the bitmap
 * back to a TJPEGImage for SaveResized. SaveResized either writes the picture as encoded or passes
 * it to SaveWithinLimit, which encodes in memory to search under a byte limit and add the date
 * segment. The date segment has to be taken from the source before the source's bytes give way to
 * the resized picture.
 */
#include "resize/uFunctions.h"

#include "resize/ByteLimit.h"
#include "resize/SmoothResize.h"

#include "formats/heif/HeifImage.h"
#include "formats/webp/WebpImage.h"
#include "formats/jpeg/JpegDates.h"
#include "formats/jpeg/JpegImage.h"
#include "picture/Bitmap.h"
#include "platform/Application.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/StrToInt.h"
#include "platform/Streams.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace resize {

namespace {

// The first ticked preset wins, in kSizePresets order, and manual entry counts only when no preset
// is ticked. StrToInt may raise on a non-number. With nothing selected the result is 0, which
// TargetSize refuses. The member pointers let one body serve both width and height.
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
                     platform::ExistingFile existing, ResizeOutcome& outcome) {
    // The reference returned points into the encoder's own buffer, and the next Compress
    // overwrites it. A size or copy must therefore be taken before the next try. ProcessMessages
    // lets pending events run between encodings, since a search may encode several times.
    auto encode = [&](int q) -> const std::vector<std::uint8_t>& {
        jpeg.CompressionQuality = q;
        jpeg.Compress();
        platform::Application::ProcessMessages();
        return jpeg.Data();
    };
    std::vector<std::uint8_t> best;
    int chosen = quality;
    // No byte limit: a single encoding at the ceiling quality, with no search.
    if (extras.maxBytes == 0) {
        best = encode(quality);
        outcome.encodings = 1;
    } else {
        // Lets the code after the search tell whether the buffer still holds the chosen quality.
        // If it does, the bytes are copied as they stand instead of encoding once more.
        int encoded = -1; // the quality jpeg.Data() holds
        const QualitySearch search = HighestQualityWithin(
            [&](int q) {
                // The date segment is counted because it is added to the written file. Without it,
                // a picture just under the limit would end up over it once the segment is
                // inserted.
                const std::uint64_t size = encode(q).size() + dateSegment.size();
                encoded = q;
                if (size <= extras.maxBytes) best = jpeg.Data(); // the highest fitting so far
                return size;
            },
            extras.maxBytes, kLowestLimitQuality, quality);
        outcome.encodings = search.encodings;
        // No quality down to the lowest allowed fits. The message gives that lowest quality, the
        // smaller of kLowestLimitQuality and the ceiling, and the size it produced. The throw
        // comes before WriteWholeFile, so the destination is left as it was.
        if (!search.quality)
            throw platform::Exception(
                "Auch mit Qualität " + std::to_string(std::min(kLowestLimitQuality, quality)) +
                " wird das Bild " + std::to_string(search.lowestSize) +
                " Bytes groß, mehr als die erlaubten " + std::to_string(extras.maxBytes) +
                " Bytes; es wurde nicht geschrieben");
        chosen = *search.quality;
        // The last encoding tried was the chosen quality, so the buffer holds exactly those bytes.
        if (encoded == chosen) best = jpeg.Data();
    }
    outcome.quality = chosen;
    // WithSegment inserts the date block only when one was taken. `existing` decides whether a
    // file already at the destination is replaced or makes the write fail.
    platform::WriteWholeFile(destination,
                             dateSegment.empty() ? best : platform::WithSegment(best, dateSegment),
                             existing);
}

} // namespace

std::int32_t GetTargetWidth(const SizeControls& controls) {
    return TargetSide(controls, &SizePreset::width, &SizeControls::WidthText);
}

std::int32_t GetTargetHeight(const SizeControls& controls) {
    return TargetSide(controls, &SizePreset::height, &SizeControls::HeightText);
}

// A picture taller than wide turns the box. The cross products compare aspect ratios without
// division. If the picture is relatively at least as wide as the box, the width fills the box and
// the height is scaled; otherwise the reverse. Example: 3000 x 2000 into 1600 x 1200 gives
// 1600*2000 = 3.2M <= 1200*3000 = 3.6M, so the width is 1600 and the height is (2*2000*1600 +
// 3000) / 6000 = 1067.
PictureSize FittedSize(int seenWidth, int seenHeight, int width, int height) {
    if (seenHeight > seenWidth) std::swap(width, height);
    const std::int64_t w = seenWidth, h = seenHeight, boxW = width, boxH = height;
    // Rounded halves up, in whole numbers so that no factor is off by a pixel.
    auto scaled = [](std::int64_t side, std::int64_t num, std::int64_t den) {
        // 64-bit products avoid overflow for large sides. The floor of 1 keeps a very long, thin
        // picture from getting a side of 0.
        return static_cast<int>(std::max<std::int64_t>(1, (2 * side * num + den) / (2 * den)));
    };
    if (boxW * h <= boxH * w) return {width, scaled(h, boxW, w)};
    return {scaled(w, boxH, h), height};
}

bool IsReadOnlyPictureName(const std::string& name) {
    // Decided by the file name alone; the content is not examined.
    return platform::IsHeifFileName(name) || platform::IsWebpFileName(name);
}

std::string ResizedFileName(const std::string& source, const std::string& destination) {
    return IsReadOnlyPictureName(source) ? platform::ChangeFileExt(destination, ".jpg")
                                         : destination;
}

namespace {

// The target size for a picture seen as seenWidth x seenHeight.
PictureSize TargetSize(int seenWidth, int seenHeight, int width, int height,
                       Proportions proportions, bool shrinkOnly) {
    // Portrait is judged from the size as seen, so the box is turned before any comparison.
    // Example: seen 3000 x 4000 against 640 x 480 checks 3000 <= 480, which fails, so the picture
    // is resized.
    const bool portrait = seenHeight > seenWidth;
    // Already within the target (both sides, or inside the box): kept as it is.
    if (shrinkOnly && seenWidth > 0 && seenHeight > 0 && seenWidth <= (portrait ? height : width) &&
        seenHeight <= (portrait ? width : height))
        return {seenWidth, seenHeight};
    // A picture taller than wide takes the target size turned; only the
    // size as seen (after the EXIF orientation) counts.
    if (proportions == Proportions::Keep && width > 0 && height > 0 && seenWidth > 0 &&
        seenHeight > 0)
        return FittedSize(seenWidth, seenHeight, width, height);
    // Stretch: the target box itself, turned for portrait.
    if (portrait) std::swap(width, height);
    // No side grows: a side already within the target keeps its length.
    if (shrinkOnly && seenWidth > 0 && seenHeight > 0) {
        // Each side is capped on its own, so the proportions may change. Example: seen 800 x 400
        // with target 640 x 480 gives 640 x 400.
        width = std::min(width, seenWidth);
        height = std::min(height, seenHeight);
    }
    // A side of 0 would make an empty picture, and in overwrite mode an
    // empty file in place of the photo.
    if (width <= 0 || height <= 0)
        throw platform::EInvalidGraphic("Ungültige Zielgröße: " + std::to_string(width) + " x " +
                                        std::to_string(height));
    return {width, height};
}

// One body for JPEG, HEIF and WebP pictures. The matching SmoothDraw overload and the picture's
// own StretchDraw are chosen by type.
template <class Picture>
platform::TBitmap Resized(const Picture& picture, PictureSize size, Resampling resampling,
                          bool shrinkOnly) {
    // Kept at its own size by --shrink-only: copied pixel for pixel (upright),
    // which no filter could better.
    if (shrinkOnly && size.width == picture.Width() && size.height == picture.Height())
        resampling = Resampling::Nearest;
    // Sized before drawing because both draws fill the whole bitmap.
    platform::TBitmap bitmap;
    bitmap.SetWidth(size.width);
    bitmap.SetHeight(size.height);
    if (resampling == Resampling::Smooth)
        SmoothDraw(picture, bitmap);
    else
        picture.StretchDraw(bitmap, platform::TRect{0, 0, size.width, size.height});
    return bitmap;
}

// Callers may pass no outcome; results then go into a local that is thrown away.
void SaveResized(platform::TJPEGImage& jpeg, const std::string& destination,
                 const QualityControls& quality, platform::ExistingFile existing,
                 const ResizeExtras& extras, const std::vector<std::uint8_t>& dateSegment,
                 ResizeOutcome* outcome) {
    ResizeOutcome ignored;
    ResizeOutcome& result = outcome ? *outcome : ignored;
    // A byte limit or a date block both need the encoded bytes in memory, so they go through
    // SaveWithinLimit. The ceiling is the ticked quality (low byte of the track bar position), or
    // else the quality the image already carries.
    if (extras.maxBytes > 0 || extras.keepDate) {
        const int ceiling = quality.QualityOptionChecked() ? quality.QualityPosition() & 0xFF
                                                           : jpeg.CompressionQuality;
        SaveWithinLimit(jpeg, destination, ceiling, extras, dateSegment, existing, result);
        return;
    }
    result.encodings = 1;
    // Re-encoded only when a quality is chosen. Otherwise SaveToFile writes with the quality the
    // image already has, which is what gets recorded.
    if (quality.QualityOptionChecked()) {
        jpeg.CompressionQuality = quality.QualityPosition() & 0xFF;
        jpeg.Compress();
        platform::Application::ProcessMessages();
    }
    result.quality = jpeg.CompressionQuality;
    jpeg.SaveToFile(destination, existing);
}

// The name of the kind of picture in the message below.
const char* KindOf(const platform::THeifImage&, const std::string& source) {
    // The extension is compared in lower case, so ".AVIF" also gives AVIF. Any other name of this
    // type is called HEIF.
    std::string ext = platform::ExtractFileExt(source);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".avif" ? "AVIF" : "HEIF";
}
const char* KindOf(const platform::TWebPImage&, const std::string&) { return "WebP"; }

// The HEIF overload notes nothing, and WebP records its frame count only when animated. The empty
// overload lets the template call NoteFrames for either type.
void NoteFrames(const platform::THeifImage&, ResizeOutcome*) {}
void NoteFrames(const platform::TWebPImage& webp, ResizeOutcome* outcome) {
    if (outcome && webp.Frames() > 1) outcome->notes.frames = webp.Frames();
}

// A picture that is read, never written (HEIF, AVIF, WebP): resized into a
// JPEG file.
template <class Picture>
bool ResizeReadOnlyFile(const std::string& source, const std::string& destination, int width,
                        int height, const QualityControls& quality, Proportions proportions,
                        Resampling resampling, const ResizeExtras& extras,
                        ResizeOutcome* outcome) {
    // Created before the check so that KindOf can name the kind by type in the message.
    Picture picture;
    const std::string target = ResizedFileName(source, destination);
    // Over the original means beside it: never over another picture that
    // happens to have the JPEG's name, such as the phone's own export.
    std::error_code ec;
    // Same file by string or by filesystem identity. The error_code form makes equivalent() give
    // false instead of throwing when either path cannot be resolved, for example a destination
    // that does not exist yet.
    const bool beside =
        destination == source || std::filesystem::equivalent(destination, source, ec);
    // symlink_status makes a dangling link count as an existing name too. The check runs before
    // any decoding, so a clash costs nothing.
    if (beside &&
        std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found)
        throw platform::EFCreateError(
            target, std::string("Eine Datei dieses Namens ist schon vorhanden. Das verkleinerte ") +
                        KindOf(picture, source) +
                        "-Bild wird neben das Original geschrieben und ersetzt keine vorhandene "
                        "Datei; beide bleiben unverändert");

    Picture& heif = picture;
    heif.LoadFromFile(source);
    NoteFrames(heif, outcome);
    // The date block comes from the picture's EXIF block, read at load.
    const std::vector<std::uint8_t> dateSegment =
        extras.keepDate ? platform::DateExifSegment(heif.ExifBlock()) : std::vector<std::uint8_t>{};
    if (outcome) platform::Note(heif.ColourToSrgb(), &outcome->notes);
    platform::TJPEGImage jpeg;
    // The resized bitmap becomes the JPEG to encode. The source picture is never written.
    jpeg.Assign(Resized(
        heif,
        TargetSize(heif.Width(), heif.Height(), width, height, proportions, extras.shrinkOnly),
        resampling, extras.shrinkOnly));
    // Writing beside the original always keeps an existing file, so one created after the check
    // makes the write fail instead of being overwritten.
    SaveResized(jpeg, target, quality,
                beside || extras.keepExisting ? platform::ExistingFile::Keep
                                              : platform::ExistingFile::Replace,
                extras,
                dateSegment, outcome);
    return true;
}

} // namespace

bool ResizeJpegFile(const std::string& source, const std::string& destination, int width,
                    int height, const QualityControls& quality, Proportions proportions,
                    Resampling resampling, const ResizeExtras& extras, ResizeOutcome* outcome) {
    // Dispatch by extension, as IsReadOnlyPictureName does.
    if (platform::IsHeifFileName(source))
        return ResizeReadOnlyFile<platform::THeifImage>(source, destination, width, height,
                                                        quality, proportions, resampling, extras,
                                                        outcome);
    if (platform::IsWebpFileName(source))
        return ResizeReadOnlyFile<platform::TWebPImage>(source, destination, width, height,
                                                        quality, proportions, resampling, extras,
                                                        outcome);

    platform::TJPEGImage jpeg;
    jpeg.LoadFromFile(source);
    if (outcome) platform::Note(jpeg.ColourToSrgb(), &outcome->notes);
    // Taken before the source's bytes are dropped for the resized picture.
    const std::vector<std::uint8_t> dateSegment =
        extras.keepDate ? platform::DateExifSegment(jpeg.Data()) : std::vector<std::uint8_t>{};
    // Drawn while `jpeg` still holds the source, so the bitmap is kept separate until the draw is
    // done.
    platform::TBitmap resized = Resized(
        jpeg,
        TargetSize(jpeg.Width(), jpeg.Height(), width, height, proportions, extras.shrinkOnly),
        resampling, extras.shrinkOnly);
    // Checked after the draw has read the source's data. A cut-short file is only noted, not
    // refused.
    if (outcome && jpeg.CutShort()) outcome->notes.cutShort = true;
    jpeg.Assign(std::move(resized));
    // The destination may be the source itself. It is kept only when keepExisting asks for it.
    SaveResized(jpeg, destination, quality,
                extras.keepExisting ? platform::ExistingFile::Keep
                                    : platform::ExistingFile::Replace,
                extras, dateSegment, outcome);
    return true;
}

} // namespace resize
