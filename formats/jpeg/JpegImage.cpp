#include "JpegImage.h"

#include "JpegDecoder.h"
#include "JpegEncoder.h"
#include "JpegLibrary.h"
#include "JpegOrientation.h"
#include "colour/BitmapColour.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Streams.h"

#include <algorithm>
#include <span>

namespace platform {

namespace {

// The file's profile for its pixels as the decoder hands them on.
SrgbConversion ColourOf(const jpeg_decompress_struct& ci) {
    std::vector<std::span<const std::uint8_t>> app2;
    for (auto m = ci.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 2) app2.emplace_back(m->data, m->data_length);
    const EmbeddedProfile profile = JpegIccProfile(app2);
    // A camera set to Adobe RGB often embeds no profile and says so in EXIF
    // only; an embedded profile says more and wins.
    if (!profile.Present())
        return ci.num_components == 3 && ExifMarksAdobeRgb(ci.marker_list)
                   ? ConversionToSrgb(AdobeRgbProfile(), PixelLayout::Bgr, PixelLayout::Bgr)
                   : SrgbConversion{};
    switch (ci.num_components) {
    case 1:
        return ConversionToSrgb(profile, PixelLayout::Grey, PixelLayout::Grey);
    case 4:
        return ConversionToSrgb(profile,
                                ci.saw_Adobe_marker ? PixelLayout::CmykInverted : PixelLayout::Cmyk,
                                PixelLayout::Bgr);
    default:
        return ConversionToSrgb(profile, PixelLayout::Bgr, PixelLayout::Bgr);
    }
}

} // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;
TJPEGImage::TJPEGImage(TJPEGImage&&) noexcept = default;
TJPEGImage& TJPEGImage::operator=(TJPEGImage&&) noexcept = default;

int TJPEGImage::Width() const {
    if (bitmap_) return bitmap_->Width();
    return Transposes(orientation_) ? storedHeight_ : storedWidth_;
}

int TJPEGImage::Height() const {
    if (bitmap_) return bitmap_->Height();
    return Transposes(orientation_) ? storedWidth_ : storedHeight_;
}

bool TJPEGImage::Empty() const {
    return bitmap_ ? bitmap_->Empty() : data_.empty();
}

void TJPEGImage::LoadFromStream(TStream& stream) {
    std::uint64_t size = stream.Size() - std::min(stream.Position(), stream.Size());
    RequireBuffersFit({size});
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), bytes.size());
    LoadFromBytes(std::move(bytes));
}

void TJPEGImage::LoadFromFile(const std::string& path) {
    LoadFromBytes(ReadWholeFile(path));
}

void TJPEGImage::LoadFromBytes(std::vector<std::uint8_t> bytes) {
    bitmap_.reset();
    data_ = std::move(bytes);
    dataIsCurrent_ = true;
    storedWidth_ = storedHeight_ = components_ = 0;
    orientation_ = 1;
    colour_ = {};
    cutShort_ = false;
    ProgressiveEncoding = false;
    if (data_.empty()) return; // fails when decoded

    Decompressor d;
    jpeg_mem_src(&d.cinfo, data_.data(), static_cast<unsigned long>(data_.size()));
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    if (d.cinfo.num_components != 1 && d.cinfo.num_components != 3 && d.cinfo.num_components != 4) {
        data_.clear();
        throw EJPEG("Nicht unterstütztes JPEG-Farbformat");
    }
    storedWidth_ = static_cast<int>(d.cinfo.image_width);
    storedHeight_ = static_cast<int>(d.cinfo.image_height);
    components_ = d.cinfo.num_components;
    ProgressiveEncoding = jpeg_has_multiple_scans(&d.cinfo);
    orientation_ = ReadOrientation(d.cinfo.marker_list);
    colour_ = ColourOf(d.cinfo);
}

void TJPEGImage::StretchDraw(TBitmap& target, const TRect& rect) const {
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    if (target.PixelFormat() != TPixelFormat::pf24bit || rect.Left < 0 || rect.Top < 0 ||
        rect.Right > target.Width() || rect.Bottom > target.Height())
        throw EInvalidGraphic();

    if (bitmap_) {
        // Holding a bitmap: copy its pixels the same way, without orientation.
        Placement p = PlaceInto(target, rect, bitmap_->Width(), bitmap_->Height(), 1, 3);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(bitmap_->Width()) * 3);
        for (int y = 0; y < bitmap_->Height(); ++y) {
            if (!p.NeedsRow(y)) continue;
            bitmap_->ReadRowBGR(y, row.data());
            PlaceRow<3>(p, y, row.data());
        }
        return;
    }

    // Before the first row is decoded an empty file raises its error, as
    // the library reports it (code 42).
    Placement p = data_.empty()
                      ? Placement{}
                      : PlaceInto(target, rect, storedWidth_, storedHeight_, orientation_, 3);
    // Every placed pixel is a copy of a decoded one, so a colour file's
    // pixels are turned once they are placed: the work of the target's
    // size, not the source's. CMYK samples and a grey map are turned by
    // the decoder.
    const ColourTransform* colour = colour_.transform.get();
    const bool afterwards = colour && components_ == 3;
    // A CMYK profile costs more a pixel than placing does: only the stored
    // columns placed are turned.
    std::vector<int> columns;
    if (colour && components_ == 4) {
        columns = p.pixelColumn;
        std::sort(columns.begin(), columns.end());
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    }
    if (DecodeRows(data_, RowFormat::Bgr, SkipUnusedRows,
                   {[&](int row) { return p.NeedsRow(row); }, [](const std::uint8_t*, int) {},
                    [&](int row, const std::uint8_t* px) { PlaceRow<3>(p, row, px); },
                    columns.empty() ? nullptr : &columns},
                   afterwards ? nullptr : colour))
        cutShort_ = true;
    if (afterwards) ConvertRectToSrgb(target, rect, colour);
}

void TJPEGImage::AssignTo(TBitmap& target) const {
    if (bitmap_) {
        target = *bitmap_;
        return;
    }
    if (data_.empty()) {
        // Raises the library's error for an empty file.
        DecodeRows(data_, RowFormat::Bgr, false,
                   {[](int) { return false; }, [](const std::uint8_t*, int) {},
                    [](int, const std::uint8_t*) {}});
        return;
    }
    TBitmap out;
    const bool grey = components_ == 1;
    out.SetPixelFormat(grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    out.SetSize(Width(), Height());
    TRect all{0, 0, Width(), Height()};
    Placement p = PlaceInto(out, all, storedWidth_, storedHeight_, orientation_, grey ? 1 : 3);
    const bool ended = DecodeRows(
        data_, grey ? RowFormat::GreyIndex : RowFormat::Bgr, false,
        {[](int) { return true; },
         [&](const std::uint8_t* map, int count) {
             auto& table = out.ColorTable();
             table.assign(static_cast<std::size_t>(count), TRGBQuad{});
             for (int i = 0; i < count; ++i)
                 table[static_cast<std::size_t>(i)] = TRGBQuad{map[i], map[i], map[i], 0};
         },
         [&](int row, const std::uint8_t* px) {
             if (grey)
                 PlaceRow<1>(p, row, px);
             else
                 PlaceRow<3>(p, row, px);
         }},
        colour_.transform.get());
    if (ended) cutShort_ = true;
    target = std::move(out);
}

void TJPEGImage::Assign(TBitmap bitmap) {
    data_.clear();
    data_.shrink_to_fit();
    dataIsCurrent_ = false;
    orientation_ = 1;
    colour_ = {};
    storedWidth_ = bitmap.Width();
    storedHeight_ = bitmap.Height();
    components_ = 3;
    bitmap_ = std::make_unique<TBitmap>(std::move(bitmap));
}

void TJPEGImage::Compress() {
    if (!bitmap_) {
        if (dataIsCurrent_ && !data_.empty()) return; // the loaded file is the encoding
        throw EInvalidGraphic();
    }
    if (bitmap_->Empty()) throw EInvalidGraphic();

    data_ = EncodeBitmapAsJpeg(*bitmap_, CompressionQuality, ProgressiveEncoding);
    dataIsCurrent_ = true;
}

void TJPEGImage::SaveToStream(TStream& stream) {
    if (!dataIsCurrent_) Compress();
    if (data_.empty()) throw EInvalidGraphic();
    stream.WriteBuffer(data_.data(), data_.size());
}

void TJPEGImage::SaveToFile(const std::string& path) {
    SaveToFile(path, ExistingFile::Replace);
}

void TJPEGImage::SaveToFile(const std::string& path, ExistingFile existing) {
    // The destination is created only once the encoded bytes are complete:
    // an encoding failure leaves it as it was.
    if (!dataIsCurrent_) Compress();
    if (data_.empty()) throw EInvalidGraphic();
    WriteWholeFile(path, data_, existing);
}

} // namespace platform
