#include "uConvert.h"

#include "colour/BitmapColour.h"
#include "formats/bmp/BmpFile.h"
#include "formats/heif/HeifImage.h"
#include "formats/webp/WebpImage.h"
#include "formats/jpeg/JpegEncoder.h"
#include "formats/jpeg/JpegImage.h"
#include "formats/png/pngimage.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Streams.h"

#include <algorithm>

namespace convert {

using platform::TBitmap;

namespace {

std::string LowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// A bitmap without a picture (the reader found none) is refused by every
// writer, before any file is made.
void RequirePicture(const TBitmap& bitmap) {
    if (bitmap.Empty())
        throw platform::EInvalidGraphic("Das Bild ist leer und kann nicht gespeichert werden");
}

// The target's own error for a picture it cannot take, raised from the
// source's header before its pixels are read (else a gigabyte is read only
// to be refused).
platform::TBmpSizeCheck TargetSizeCheck(PictureKind kind) {
    switch (kind) {
    case pkPng:
        return [](int width, int height) {
            pngimage::RequirePictureSize(static_cast<std::uint64_t>(width),
                                         static_cast<std::uint64_t>(height));
        };
    case pkJpg:
        return platform::RequireJpegEncodableSize;
    default:
        return {};
    }
}

std::unique_ptr<TBitmap> ReadBmpInSrgb(const std::string& path,
                                       const platform::TBmpSizeCheck& check,
                                       platform::ReadNotes* notes) {
    platform::EmbeddedProfile profile;
    auto bitmap = std::make_unique<TBitmap>(platform::ReadBmpFile(path, check, &profile));
    platform::Note(platform::ConvertBitmapToSrgb(*bitmap, profile, false), notes);
    return bitmap;
}

// The bitmap a whole PNG picture gives, in sRGB.
std::unique_ptr<TBitmap> PngBitmapInSrgb(pngimage::TPNGObject& png, platform::ReadNotes* notes) {
    const platform::EmbeddedProfile profile = png.ColourProfile();
    const std::uint8_t colourType = png.HasHeaderChunk() ? png.HeaderChunk().ColourType : 0;
    auto bitmap = std::make_unique<TBitmap>();
    png.MoveTo(*bitmap); // the picture is not needed afterwards
    // Alpha is already laid over white: white stays white in sRGB, and a
    // half-transparent pixel comes within a level or two of being turned
    // before the blending.
    platform::Note(platform::ConvertBitmapToSrgb(*bitmap, profile, colourType == 0 || colourType == 4),
         notes);
    return bitmap;
}

// A PNG picture's bands, turned into sRGB, straight into the BMP writer or
// the JPEG encoder and on into the destination's temporary file, which takes
// the place of the destination only at Commit. The destination is made at
// the first band: a picture read whole (Adam7) makes none.
class PngBandsToFile final : public pngimage::TPngBandReceiver {
public:
    PngBandsToFile(const std::string& target, PictureKind kind, platform::ReadNotes* notes)
        : target_(target), kind_(kind), notes_(notes) {}

    void Band(const pngimage::TPNGObject& picture, std::uint32_t height, std::uint32_t firstRow,
              TBitmap& band) override {
        if (firstRow == 0) {
            profile_ = picture.ColourProfile();
            const std::uint8_t colourType = picture.HeaderChunk().ColourType;
            grey_ = colourType == 0 || colourType == 4;
            platform::Note(platform::ConvertBitmapToSrgb(band, profile_, grey_), notes_);
            Start(band, static_cast<int>(height));
        } else {
            platform::ConvertBitmapToSrgb(band, profile_, grey_);
        }
        if (bmp_)
            bmp_->WriteBand(band, static_cast<int>(firstRow));
        else
            jpeg_->WriteBand(band);
    }

    // Whether the bands were those of the whole picture `png` read to its
    // end gives: nothing after the image data changed how its pixels look.
    bool Faithful(const pngimage::TPNGObject& png) const {
        if (!out_ || !png.PixelsSettledBeforeImageData()) return false;
        const platform::EmbeddedProfile profile = png.ColourProfile();
        return profile.icc == profile_.icc && profile.damaged == profile_.damaged;
    }

    void Commit() {
        if (bmp_) bmp_->Finish();
        if (jpeg_) jpeg_->Finish();
        out_->Commit();
    }

private:
    void Start(const TBitmap& first, int height) {
        if (kind_ == pkJpg) platform::RequireJpegEncodableSize(first.Width(), height);
        out_ = std::make_unique<platform::TFileCreateStream>(target_);
        if (kind_ == pkBmp) {
            bmp_ = std::make_unique<platform::TBmpRowWriter>(*out_, first, height);
        } else {
            // At the JPEG class's defaults (quality 90, baseline).
            const platform::TJPEGImage defaults;
            jpeg_ = std::make_unique<platform::TJpegRowEncoder>(
                *out_, first.Width(), height, defaults.CompressionQuality,
                defaults.ProgressiveEncoding);
        }
    }

    std::string target_;
    PictureKind kind_;
    platform::ReadNotes* notes_;
    platform::EmbeddedProfile profile_;
    bool grey_ = false;
    // Destroyed before the stream, which then removes its temporary file
    // unless committed.
    std::unique_ptr<platform::TFileCreateStream> out_;
    std::unique_ptr<platform::TBmpRowWriter> bmp_;
    std::unique_ptr<platform::TJpegRowEncoder> jpeg_;
};

// Converts a PNG source to a BMP or JPEG `target` while it is decoded,
// without the whole picture in memory. Gives null when done, else the
// picture for the whole road: an Adam7 picture, which needs the whole, and a
// file with a chunk after its image data that changes how the pixels look
// (its rows are thrown away and the file read again).
std::unique_ptr<TBitmap> ConvertPngInBands(const std::string& source, const std::string& target,
                                           PictureKind kind, platform::ReadNotes* notes) {
    pngimage::TPNGObject png;
    const std::unique_ptr<platform::TStream> stream = platform::OpenFileToRead(source);
    {
        PngBandsToFile bands(target, kind, notes);
        if (!png.LoadInBands(*stream, bands, kPngBandRows)) return PngBitmapInSrgb(png, notes);
        if (bands.Faithful(png)) {
            bands.Commit();
            return nullptr;
        }
    }
    stream->Seek(0); // the bytes of a pipe were kept
    png.LoadFromStream(*stream);
    return PngBitmapInSrgb(png, notes);
}

} // namespace

bool ConvertsInBands(const std::string& source, PictureKind kind) {
    return LowerAscii(platform::ExtractFileExt(source)) == ".png" &&
           (kind == pkBmp || kind == pkJpg);
}

std::unique_ptr<TBitmap> LoadBmpPicture(const std::string& path, platform::ReadNotes* notes) {
    return ReadBmpInSrgb(path, {}, notes);
}

std::unique_ptr<TBitmap> LoadPngPicture(const std::string& path, platform::ReadNotes* notes) {
    pngimage::TPNGObject png;
    png.LoadFromFile(path);
    return PngBitmapInSrgb(png, notes);
}

std::unique_ptr<TBitmap> LoadJpgPicture(const std::string& path, platform::ReadNotes* notes) {
    platform::TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    platform::Note(jpeg.ColourToSrgb(), notes);
    auto bitmap = std::make_unique<TBitmap>();
    jpeg.AssignTo(*bitmap);
    if (notes && jpeg.CutShort()) notes->cutShort = true;
    // A grey picture's table: the decoder's levels, then black up to 256
    // entries that no pixel uses.
    if (bitmap->PixelFormat() == platform::TPixelFormat::pf8bit) bitmap->ColorTable().resize(256);
    return bitmap;
}

std::unique_ptr<TBitmap> LoadHeifPicture(const std::string& path, platform::ReadNotes* notes) {
    platform::THeifImage heif;
    heif.LoadFromFile(path);
    platform::Note(heif.ColourToSrgb(), notes);
    auto bitmap = std::make_unique<TBitmap>();
    heif.AssignTo(*bitmap);
    return bitmap;
}

std::unique_ptr<TBitmap> LoadWebpPicture(const std::string& path, platform::ReadNotes* notes) {
    platform::TWebPImage webp;
    webp.LoadFromFile(path);
    Note(webp.ColourToSrgb(), notes);
    if (notes && webp.Frames() > 1) notes->frames = webp.Frames();
    auto bitmap = std::make_unique<TBitmap>();
    webp.AssignTo(*bitmap);
    return bitmap;
}

void SaveBmpPicture(const TBitmap& bitmap, const std::string& path) {
    RequirePicture(bitmap);
    bitmap.SaveToFile(path);
}

void SavePngPicture(const TBitmap& bitmap, const std::string& path) {
    RequirePicture(bitmap);
    pngimage::TPNGObject png;
    png.Assign(bitmap);
    png.SaveToFile(path);
}

void SaveJpgPicture(const TBitmap& bitmap, const std::string& path) {
    RequirePicture(bitmap);
    platform::RequireJpegEncodableSize(bitmap.Width(), bitmap.Height());
    // At the JPEG class's defaults (quality 90, baseline), complete in memory
    // before the destination is made. The encoder reads any bitmap row by row
    // as 24 bits (tables expanded, a fourth byte dropped), so no 24-bit copy
    // of the whole picture is needed.
    const platform::TJPEGImage defaults;
    platform::WriteWholeFile(path, platform::EncodeBitmapAsJpeg(bitmap, defaults.CompressionQuality,
                                                                defaults.ProgressiveEncoding));
}

void ConvertPicture(const std::string& source, const std::string& destination, PictureKind kind) {
    platform::ReadNotes unused;
    ConvertPictureNoting(source, destination, kind, unused);
}

void ConvertPictureNoting(const std::string& source, const std::string& destination,
                          PictureKind kind, platform::ReadNotes& readNotes) {
    platform::ReadNotes* notes = &readNotes;
    static constexpr const char* kTargetExt[] = {".bmp", ".png", ".jpg"};
    std::string target = destination;
    const bool knownKind = kind >= pkBmp && kind <= pkJpg;
    if (knownKind && platform::ExtractFileExt(target).empty()) target += kTargetExt[kind - 1];

    const std::string ext = LowerAscii(platform::ExtractFileExt(source));
    std::unique_ptr<TBitmap> bitmap;
    if (ext == ".bmp")
        bitmap = ReadBmpInSrgb(source, TargetSizeCheck(kind), notes);
    else if (ConvertsInBands(source, kind)) {
        bitmap = ConvertPngInBands(source, target, kind, notes);
        if (!bitmap) return; // written
    } else if (ext == ".png")
        bitmap = LoadPngPicture(source, notes);
    else if (ext == ".jpg" || ext == ".jpeg")
        bitmap = LoadJpgPicture(source, notes);
    else if (platform::IsHeifFileName(source))
        bitmap = LoadHeifPicture(source, notes);
    else if (platform::IsWebpFileName(source))
        bitmap = LoadWebpPicture(source, notes);
    else
        throw platform::EInvalidGraphic(
            "Datei \"" + source +
            "\": unbekanntes Bildformat (gelesen werden .bmp, .png, .jpg, .jpeg, .heic, .heif, "
            ".hif, .avif und .webp)");
    // Only a BMP file of length zero reads as no picture.
    if (bitmap->Empty())
        throw platform::EInvalidGraphic("Datei \"" + source + "\" ist leer und enthält kein Bild");

    switch (kind) {
    case pkBmp:
        SaveBmpPicture(*bitmap, target);
        break;
    case pkPng:
        SavePngPicture(*bitmap, target);
        break;
    case pkJpg:
        SaveJpgPicture(*bitmap, target);
        break;
    default:
        break; // no writer: nothing is written
    }
}

} // namespace convert
