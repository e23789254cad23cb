// Exchange of pictures with the platform's bitmap: a PNG built from a bitmap,
// a bitmap made from a PNG, and drawing a PNG on a canvas.
#include "pngimage.h"

#include "platform/Errors.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cstring>

namespace pngimage {

using platform::TBitmap;
using platform::TCanvas;
using platform::TPixelFormat;
using platform::TRect;

namespace {

// A chunk made in code, carrying its type for writing.
template <class C> std::unique_ptr<C> NewChunk(TPNGObject& owner) {
    auto chunk = std::make_unique<C>(owner);
    std::copy_n(C::kTypeName.data(), 4, chunk->TypeCode.begin());
    return chunk;
}

// The header's pixel rows as the source of a block transfer.
platform::TDib StorageDib(const TChunkIHDR& header) {
    platform::TDib dib;
    dib.bits = header.PixelRows();
    dib.width = static_cast<int>(header.Width);
    dib.height = static_cast<int>(header.Height);
    dib.topDown = false;
    dib.stride = static_cast<std::size_t>(header.RowStride());
    dib.bitsPerPixel = static_cast<int>(header.StoredBitsPerPixel());
    if (header.UsesPalette()) {
        dib.colours = header.BitmapInfo.bmiColors.data();
        dib.colourCount = std::min<std::size_t>(header.BitmapInfo.bmiHeader.biClrUsed, 256);
    }
    return dib;
}

// The source colour s over the target's d with alpha a, in integers: exactly
// d for a = 0 and exactly s for a = 255.
inline std::uint8_t Blend(unsigned s, unsigned d, unsigned a) {
    return static_cast<std::uint8_t>((s * a + 255 + d * (255 - a)) >> 8);
}

inline void BlendPixel(std::uint8_t* d, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                       unsigned a) {
    d[0] = Blend(b, d[0], a);
    d[1] = Blend(g, d[1], a);
    d[2] = Blend(r, d[2], a);
}

// Index of pixel x in a packed row of 1, 4 or 8 bits a pixel.
inline unsigned PackedIndex(const std::uint8_t* row, std::uint32_t x, unsigned bits) {
    const std::uint8_t byte = row[(std::size_t(x) * bits) / 8];
    switch (bits) {
    case 1:
        return (byte >> (7 - x % 8)) & 1;
    case 4:
        return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
    default:
        return byte;
    }
}

// Source column (or row) for each of `count` target ones: the same one, or
// trunc(i / scale) when the sizes differ.
std::vector<std::uint32_t> SourceSteps(int count, std::uint32_t sourceSize) {
    std::vector<std::uint32_t> steps(static_cast<std::size_t>(count));
    const bool scaling = static_cast<std::uint32_t>(count) != sourceSize;
    const double scale = static_cast<double>(count) / sourceSize;
    for (int i = 0; i < count; ++i) {
        const auto s =
            scaling ? static_cast<std::uint32_t>(i / scale) : static_cast<std::uint32_t>(i);
        steps[static_cast<std::size_t>(i)] = std::min(s, sourceSize - 1);
    }
    return steps;
}

// Calls blend(work pixel, source row, alpha row or null, source column) for
// every pixel of the work bitmap; no pixel outside its rows is touched.
template <class Blender>
void BlendRows(TBitmap& work, const TChunkIHDR& header, const std::vector<std::uint32_t>& rows,
               const std::vector<std::uint32_t>& columns, Blender blend) {
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::uint8_t* src = header.PixelRow(rows[j]);
        const std::uint8_t* alpha = header.AlphaRow(rows[j]);
        std::uint8_t* out = work.ScanLine(static_cast<int>(j));
        for (std::size_t i = 0; i < columns.size(); ++i, out += 4)
            blend(out, src, alpha, columns[i]);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// From a bitmap.

void TPNGObject::Assign(const TBitmap& source) {
    const TColor key = source.TransparentColor() & 0xFFFFFF;
    AssignBitmapImage(source, source.Transparent, key);
}

void TPNGObject::AssignBitmapImage(const TBitmap& image, bool transparent, TColor keyColour) {
    // Such a bitmap has no size or depth a header could state.
    if (image.Empty()) throw platform::EInvalidGraphic("Die Bitmap enthält kein Bild.");
    RequirePictureSize(static_cast<std::uint64_t>(image.Width()),
                       static_cast<std::uint64_t>(image.Height()));
    const int bitsPerPixel = image.BitsPerPixel();
    const bool indexed = bitsPerPixel < 16;

    ResetContents();
    try {
        auto header = NewChunk<TChunkIHDR>(*this);
        header->Width = static_cast<std::uint32_t>(image.Width());
        header->Height = static_cast<std::uint32_t>(image.Height());
        header->BitDepth = static_cast<std::uint8_t>(indexed ? bitsPerPixel : 8);
        header->ColourType = indexed ? 3 : 2;
        header->CompressionMethod = header->FilterMethod = header->InterlaceMethod = 0;
        header->AllocateImage();

        std::vector<platform::TRGBQuad> colours;
        image.GetDIBits(header->PixelRows(), static_cast<std::size_t>(header->RowStride()),
                        static_cast<int>(header->StoredBitsPerPixel()), false, &colours);

        std::unique_ptr<TChunkPLTE> palette;
        if (header->UsesPalette()) {
            // The bitmap's own table, its missing entries black.
            colours.resize(std::size_t{1} << bitsPerPixel);
            const platform::TLogPalette entries = platform::PaletteOf(colours);
            header->LoadColourTable(entries);
            header->palette_ = entries;
            palette = NewChunk<TChunkPLTE>(*this);
            palette->EntryCount = static_cast<std::int32_t>(entries.Count());
        }
        std::unique_ptr<TChunktRNS> transparency;
        if (transparent) transparency = NewChunk<TChunktRNS>(*this);
        auto imageData = NewChunk<TChunkIDAT>(*this);
        auto end = NewChunk<TChunkIEND>(*this);

        chunkList_.Add(std::move(header));
        if (palette) chunkList_.Add(std::move(palette));
        TChunktRNS* key = transparency.get();
        if (transparency) chunkList_.Add(std::move(transparency));
        chunkList_.Add(std::move(imageData));
        chunkList_.Add(std::move(end));

        if (key) {
            key->SetKeyColour(keyColour);
            // A key no palette entry has marks nothing: a tRNS chunk longer
            // than the palette would make the file invalid.
            if (key->PayloadSize() == 0) chunkList_.Remove(key);
        }
    } catch (...) {
        ResetContents();
        throw;
    }
}

// ---------------------------------------------------------------------------
// To a bitmap.

TPixelFormat TPNGObject::BitmapPixelFormatFor() const {
    const TChunkIHDR& header = HeaderChunk();
    if (DrawingKind() == TTransparencyKind::Alpha) return TPixelFormat::pf24bit;
    switch (header.BitDepth) {
    case 1:
        return TPixelFormat::pf1bit;
    case 2:
    case 4:
        return TPixelFormat::pf4bit;
    case 8:
    case 16:
        if (header.ColourType == 0 || header.ColourType == 2) return TPixelFormat::pf24bit;
        if (header.ColourType == 3) return TPixelFormat::pf8bit;
        break;
    default:
        break;
    }
    throw platform::Exception("");
}

void TPNGObject::AssignTo(TBitmap& destination) const {
    ToBitmap(destination, false);
}

void TPNGObject::MoveTo(TBitmap& destination) {
    ToBitmap(destination, true);
    ResetContents();
}

namespace {

// What DrawAlphaBlended leaves on the white bitmap AssignTo gives it, at the
// same size, written straight into `out` rows (`a` = 0 keeps the white).
void BlendRowOnWhite(std::uint8_t* out, const std::uint8_t* src, const std::uint8_t* alpha,
                     std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x, out += 3, src += 3) {
        const unsigned a = alpha[x];
        if (a == 255) {
            out[0] = src[0], out[1] = src[1], out[2] = src[2];
        } else if (a == 0) {
            out[0] = out[1] = out[2] = 255;
        } else {
            out[0] = Blend(src[0], 255, a);
            out[1] = Blend(src[1], 255, a);
            out[2] = Blend(src[2], 255, a);
        }
    }
}

void BlendGreyRowOnWhite(std::uint8_t* out, const std::uint8_t* src, const std::uint8_t* alpha,
                         std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x, out += 3)
        out[0] = out[1] = out[2] = Blend(src[x], 255, alpha[x]);
}

} // namespace

void TPNGObject::ToBitmap(TBitmap& destination, bool take) const {
    if (!HasHeaderChunk())
        throw platform::EConvertError("TPNGObject kann nicht zu TBitmap zugewiesen werden");
    TChunkIHDR& header = HeaderChunk();
    const TPixelFormat format = BitmapPixelFormatFor();
    const TTransparencyKind kind = DrawingKind();

    destination.SetPixelFormat(format);
    destination.ColorTable() = platform::DefaultColourTable(platform::BitsPerPixel(format));
    destination.FileFields = {};
    destination.SetTopDown(false);
    const int width = static_cast<int>(header.Width), height = static_cast<int>(header.Height);
    // The storage is the bitmap's own layout when the bits per pixel agree.
    const bool sameLayout =
        header.HasStorage() &&
        header.StoredBitsPerPixel() == static_cast<unsigned>(platform::BitsPerPixel(format));
    const bool adopt = take && sameLayout;
    auto giveStorage = [&] {
        destination.AdoptPixels(width, height, std::move(header.pixelRows_));
    };

    if (format == TPixelFormat::pf24bit && header.HasStorage() &&
        kind == TTransparencyKind::Alpha && header.AlphaPlane() &&
        (header.StoredBitsPerPixel() == 24 || header.ColourType == 4)) {
        // Blending over white at the same size: computed straight into the
        // rows, in place in the storage when it may be taken.
        const bool grey = header.StoredBitsPerPixel() == 8;
        if (!(adopt && !grey)) destination.SetSize(width, height);
        for (std::uint32_t y = 0; y < header.Height; ++y) {
            std::uint8_t* out =
                adopt && !grey ? header.PixelRow(y) : destination.ScanLine(static_cast<int>(y));
            if (grey)
                BlendGreyRowOnWhite(out, header.PixelRow(y), header.AlphaRow(y), header.Width);
            else
                BlendRowOnWhite(out, header.PixelRow(y), header.AlphaRow(y), header.Width);
        }
        if (adopt && !grey) giveStorage();
    } else if (format == TPixelFormat::pf24bit) {
        if (adopt && kind == TTransparencyKind::None) {
            giveStorage(); // exactly what drawing it at its size would copy
        } else {
            destination.SetSize(width, height);
            TCanvas canvas = destination.Canvas();
            Draw(canvas, TRect{0, 0, destination.Width(), destination.Height()});
        }
    } else if (header.HasStorage()) {
        // Palette and low-bit grey pictures keep their own colours and
        // indices: mapping them to a fixed table would change their colours.
        const unsigned entries = 1u << platform::BitsPerPixel(format);
        const unsigned used = std::min<unsigned>(header.BitmapInfo.bmiHeader.biClrUsed, entries);
        std::vector<platform::TRGBQuad> table(entries);
        std::copy_n(header.BitmapInfo.bmiColors.begin(), used, table.begin());
        if (kind == TTransparencyKind::ColourKey) {
            // What keyed drawing on a white bitmap would leave there.
            const platform::TRGBQuad key = platform::QuadOf(KeyColour());
            for (auto& q : table)
                if (q == key) q = platform::TRGBQuad{255, 255, 255, 0};
        }
        if (adopt) {
            giveStorage();
        } else {
            destination.SetSize(width, height);
            const std::size_t rowBytes =
                std::min(destination.RowStride(), static_cast<std::size_t>(header.RowStride()));
            for (std::uint32_t y = 0; y < header.Height; ++y)
                std::memcpy(destination.ScanLine(static_cast<int>(y)), header.PixelRow(y),
                            rowBytes);
        }
        destination.ColorTable() = std::move(table);
    } else {
        destination.SetSize(width, height);
    }

    if (kind == TTransparencyKind::ColourKey) {
        destination.SetTransparentColor(KeyColour());
        destination.Transparent = true;
    }
}

// ---------------------------------------------------------------------------
// Drawing.

void TPNGObject::Draw(TCanvas& canvas, const TRect& rect) const {
    if (Empty()) return;
    const TChunkIHDR& header = HeaderChunk();
    if (!header.HasStorage()) return;
    switch (DrawingKind()) {
    case TTransparencyKind::None:
        canvas.StretchDraw(rect, StorageDib(header));
        break;
    case TTransparencyKind::ColourKey:
        DrawColourKeyed(canvas, rect, KeyColour());
        break;
    case TTransparencyKind::Alpha:
        DrawAlphaBlended(canvas, rect);
        break;
    }
}

void TPNGObject::DrawColourKeyed(TCanvas& canvas, const TRect& rect, TColor keyColour) const {
    canvas.StretchDrawKeyed(rect, StorageDib(HeaderChunk()), keyColour & 0xFFFFFF);
}

void TPNGObject::DrawAlphaBlended(TCanvas& canvas, const TRect& rect) const {
    if (rect.Right == rect.Left || rect.Bottom == rect.Top) return;
    const TRect r{std::min(rect.Left, rect.Right), std::min(rect.Top, rect.Bottom),
                  std::max(rect.Left, rect.Right), std::max(rect.Top, rect.Bottom)};
    const int w = r.Width(), h = r.Height();
    const TChunkIHDR& header = HeaderChunk();
    if (!header.HasStorage()) return;

    TBitmap work;
    if (!platform::BuffersFit({platform::CheckedMul(std::uint64_t(w), std::uint64_t(h), 4)}))
        throw EPNGOutMemory();
    try {
        work.SetPixelFormat(TPixelFormat::pf32bit);
        work.SetTopDown(true);
        work.SetSize(w, h);
    } catch (const platform::EOutOfResources&) {
        throw EPNGOutMemory();
    }
    work.Canvas().CopyRect(TRect{0, 0, w, h}, canvas.Bitmap(), r);

    const std::vector<std::uint32_t> columns = SourceSteps(w, header.Width);
    const std::vector<std::uint32_t> rows = SourceSteps(h, header.Height);
    const unsigned bits = header.StoredBitsPerPixel();

    if (bits == 24 && header.AlphaPlane()) {
        BlendRows(work, header, rows, columns,
                  [](std::uint8_t* out, const std::uint8_t* src, const std::uint8_t* alpha,
                     std::uint32_t x) {
                      const unsigned a = alpha[x];
                      const std::uint8_t* s = src + 3 * std::size_t(x);
                      if (a == 255)
                          std::memcpy(out, s, 3);
                      else if (a != 0)
                          BlendPixel(out, s[0], s[1], s[2], a);
                  });
    } else if (bits == 8 && header.ColourType == 4 && header.AlphaPlane()) {
        BlendRows(work, header, rows, columns,
                  [](std::uint8_t* out, const std::uint8_t* src, const std::uint8_t* alpha,
                     std::uint32_t x) { BlendPixel(out, src[x], src[x], src[x], alpha[x]); });
    } else if ((bits == 1 || bits == 4 || bits == 8) && header.ColourType == 3) {
        const TChunkPLTE* palette = chunkList_.FindChunk<TChunkPLTE>();
        const TChunktRNS* transparency = chunkList_.FindChunk<TChunktRNS>();
        // Entry colours looked up once; an index past the palette raises
        // the palette's own error when a pixel uses it.
        const int known = palette ? std::clamp(palette->EntryCount, 0, 256) : 0;
        std::array<TColor, 256> entryColour{};
        for (int k = 0; k < known; ++k)
            entryColour[std::size_t(k)] = palette->EntryColour(k);
        BlendRows(
            work, header, rows, columns,
            [&](std::uint8_t* out, const std::uint8_t* src, const std::uint8_t*, std::uint32_t x) {
                const unsigned index = PackedIndex(src, x, bits);
                if (static_cast<int>(index) >= known) {
                    if (palette) palette->EntryColour(static_cast<std::int32_t>(index));
                    throw EPngError(kMsgNoPaletteEntry);
                }
                const TColor c = entryColour[index]; // blue + 256 green + 65536 red
                const unsigned a = transparency ? transparency->AlphaValues[index] : 255;
                BlendPixel(out, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c >> 16), a);
            });
    }

    canvas.StretchDraw(r, work.Dib());
}

} // namespace pngimage
