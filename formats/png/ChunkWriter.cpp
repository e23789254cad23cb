// The writing side of the chunk layer: the file signature, the chunk framing,
// and how each chunk class rebuilds its payload from its fields. The image
// data chunk encodes itself in ImageDataWriter.cpp.
#include "formats/png/pngimage.h"

#include "RowGeometry.h"

#include <algorithm>
#include <cstring>

namespace pngimage {

namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

void PutBE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Whether the header describes storage the encoder can read safely: a
// supported colour type and bit depth, a size of at least 1 x 1, and rows
// laid out for exactly that size.
bool HeaderIsWritable(const TChunkIHDR& h) {
    if (h.Width == 0 || h.Height == 0 || !h.HasStorage() || h.RowByteCount(1) == 0) return false;
    const auto& bi = h.BitmapInfo.bmiHeader;
    if (bi.biWidth != static_cast<std::int32_t>(h.Width) ||
        bi.biHeight != static_cast<std::int32_t>(h.Height))
        return false;
    if (rows::StoredRowStride(h.StoredBitsPerPixel(), h.Width) !=
        static_cast<std::uint64_t>(h.RowStride()))
        return false;
    const bool alpha = h.ColourType == 4 || h.ColourType == 6;
    return !alpha || h.AlphaPlane() != nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// The picture.

void TPNGObject::SaveToStream(TStream& stream) {
    // Refused before the first byte, so no stream ever holds a file without
    // its image.
    const TChunkIHDR& header = HeaderChunk();
    if (!HeaderIsWritable(header)) throw EPngInvalidIHDR();

    stream.Write(kSignature, sizeof kSignature);
    for (std::int32_t i = 0; i < chunkList_.Count(); ++i)
        if (TChunk* chunk = chunkList_.Item(i)) chunk->WriteChunk(stream);
}

// ---------------------------------------------------------------------------
// Framing.

bool TChunk::WriteChunk(TStream& stream) {
    std::uint8_t head[8];
    PutBE32(head, PayloadSize());
    std::memcpy(head + 4, TypeCode.data(), 4);
    stream.Write(head, sizeof head);
    if (PayloadSize() > 0) stream.Write(Payload(), PayloadSize());
    std::uint8_t crc[4];
    PutBE32(crc, ChunkCrc(TypeCode, Payload(), PayloadSize()));
    stream.Write(crc, sizeof crc);
    return true;
}

// ---------------------------------------------------------------------------
// Header.

bool TChunkIHDR::WriteChunk(TStream& stream) {
    if (BitDepth == 2) {
        // 2-bit pictures are stored with 4 bits a pixel and written that way.
        // A grey sample v is stored as v x 5, the 4-bit grey showing the same
        // shade, so a grey key must move the same way to keep its pixels
        // transparent. Done here, once, together with the depth.
        BitDepth = 4;
        if (ColourType == 0)
            if (auto* trns = Owner().ChunkList().FindChunk<TChunktRNS>()) {
                const unsigned key = (unsigned{trns->AlphaValues[0]} << 8) | trns->AlphaValues[1];
                const unsigned widened = std::min(key * 5, 0xFFFFu);
                trns->AlphaValues[0] = static_cast<std::uint8_t>(widened >> 8);
                trns->AlphaValues[1] = static_cast<std::uint8_t>(widened);
            }
    }
    SetPayloadSize(13);
    std::uint8_t* p = Payload();
    PutBE32(p, Width);
    PutBE32(p + 4, Height);
    p[8] = BitDepth;
    p[9] = ColourType;
    p[10] = CompressionMethod;
    p[11] = FilterMethod;
    p[12] = static_cast<std::uint8_t>(Owner().Interlacing());
    return TChunk::WriteChunk(stream);
}

// ---------------------------------------------------------------------------
// Palette and transparency.

bool TChunkPLTE::WriteChunk(TStream& stream) {
    const TChunkIHDR& header = OwnerHeader();
    // A suggested palette beside truecolour pixels is not the storage's
    // palette (that one was discarded on reading): it goes back as read.
    if (header.ColourType != 3) return TChunk::WriteChunk(stream);

    std::int32_t count = EntryCount;
    if (count == 0) count = static_cast<std::int32_t>(header.BitmapInfo.bmiHeader.biClrUsed);
    count = std::clamp(count, 0, 256);
    const platform::TLogPalette& palette = header.Palette();
    const TGammaTable& ig = Owner().GammaBackward;
    SetPayloadSize(static_cast<std::uint32_t>(count) * 3);
    std::uint8_t* p = Payload();
    for (std::int32_t i = 0; i < count; ++i, p += 3) {
        if (static_cast<std::size_t>(i) < palette.Count()) {
            const platform::TPaletteEntry& e = palette[static_cast<std::size_t>(i)];
            p[0] = ig[e.peRed];
            p[1] = ig[e.peGreen];
            p[2] = ig[e.peBlue];
        } else {
            p[0] = p[1] = p[2] = 0;
        }
    }
    return TChunk::WriteChunk(stream);
}

bool TChunktRNS::WriteChunk(TStream& stream) {
    // An empty tRNS beside a palette is invalid; every entry is opaque anyway.
    if (PayloadSize() == 0 && OwnerHeader().ColourType == 3) return false;
    if (PayloadSize() <= 256) std::copy_n(AlphaValues.begin(), PayloadSize(), Payload());
    const TChunkIHDR& header = OwnerHeader();
    if (header.ColourType == 2 && PayloadSize() == 6) {
        // Truecolour samples are written as GammaBackward[GammaForward[s]];
        // the key must take the same road, or pixels of the key colour lose
        // their transparency where the gamma tables merge neighbours. The
        // high byte of an 8-bit sample's key is not a sample and stays.
        const TGammaTable& fw = Owner().GammaForward;
        const TGammaTable& bw = Owner().GammaBackward;
        std::uint8_t* p = Payload();
        for (int i = header.BitDepth == 16 ? 0 : 1; i < 6; i += header.BitDepth == 16 ? 1 : 2)
            p[i] = bw[fw[p[i]]];
    }
    return TChunk::WriteChunk(stream);
}

void TChunktRNS::SetKeyColour(TColor colour) {
    const auto red = static_cast<std::uint8_t>(colour);
    const auto green = static_cast<std::uint8_t>(colour >> 8);
    const auto blue = static_cast<std::uint8_t>(colour >> 16);
    AlphaValues.fill(0);
    SingleKey = true;
    const TChunkIHDR& header = OwnerHeader();
    switch (header.ColourType) {
    case 2:
        SetPayloadSize(6);
        PutBE16(AlphaValues.data(), red);
        PutBE16(AlphaValues.data() + 2, green);
        PutBE16(AlphaValues.data() + 4, blue);
        break;
    case 0:
        SetPayloadSize(2);
        PutBE16(AlphaValues.data(), red);
        break;
    case 3: {
        const std::uint32_t entries =
            std::min<std::uint32_t>(header.BitmapInfo.bmiHeader.biClrUsed, 256);
        std::uint32_t i = 0;
        while (i < entries) {
            const platform::TRGBQuad& q = header.BitmapInfo.bmiColors[i];
            if (q.rgbRed == red && q.rgbGreen == green && q.rgbBlue == blue) break;
            ++i;
        }
        if (i < entries) {
            std::fill_n(AlphaValues.begin(), i, std::uint8_t{255});
            SetPayloadSize(i + 1);
        } else {
            // No entry has the key's colour: nothing is transparent. Entries
            // of alpha 0 (or a black key through KeyColour) would lose pixels.
            AlphaValues.fill(255);
            SingleKey = false;
            SetPayloadSize(0);
        }
        break;
    }
    default:
        break;
    }
    std::copy_n(AlphaValues.begin(), std::min<std::uint32_t>(PayloadSize(), 256), Payload());
}

// ---------------------------------------------------------------------------
// Text, time, physical size.

bool TChunktEXt::WriteChunk(TStream& stream) {
    SetPayloadSize(static_cast<std::uint32_t>(Keyword.size() + 1 + Text.size()));
    std::uint8_t* p = Payload();
    std::memcpy(p, Keyword.data(), Keyword.size());
    p[Keyword.size()] = 0;
    std::memcpy(p + Keyword.size() + 1, Text.data(), Text.size());
    return TChunk::WriteChunk(stream);
}

bool TChunkzTXt::WriteChunk(TStream& stream) {
    const std::string text = Text.empty() ? std::string(" ") : Text;
    TZlibResult packed = DeflateBuffer(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size(), Owner().DeflateLevel());
    // A text that does not compress is left out; the rest of the file stands.
    if (!packed.ok) return false;
    SetPayloadSize(static_cast<std::uint32_t>(Keyword.size() + 2 + packed.bytes.size()));
    std::uint8_t* p = Payload();
    std::memcpy(p, Keyword.data(), Keyword.size());
    p[Keyword.size()] = 0;
    p[Keyword.size() + 1] = 0; // compression method 0: zlib
    std::memcpy(p + Keyword.size() + 2, packed.bytes.data(), packed.bytes.size());
    return TChunk::WriteChunk(stream);
}

bool TChunktIME::WriteChunk(TStream& stream) {
    SetPayloadSize(7);
    std::uint8_t* p = Payload();
    PutBE16(p, Year);
    p[2] = Month;
    p[3] = Day;
    p[4] = Hour;
    p[5] = Minute;
    p[6] = Second;
    return TChunk::WriteChunk(stream);
}

bool TChunkpHYs::WriteChunk(TStream& stream) {
    SetPayloadSize(9);
    std::uint8_t* p = Payload();
    PutBE32(p, PPUnitX);
    PutBE32(p + 4, PPUnitY);
    p[8] = UnitType;
    return TChunk::WriteChunk(stream);
}

} // namespace pngimage
