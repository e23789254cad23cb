// Palette, transparency, gamma, text, time and physical size chunks: reading,
// copying, and the picture-level transparency queries.
#include "pngimage.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pngimage {

namespace {

template <class C> const C& SameClass(const TChunk& source) {
    const auto* from = dynamic_cast<const C*>(&source);
    if (!from) throw EPngError(kMsgIncompatibleChunks);
    return *from;
}

TColor RgbColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return TColor{r} | (TColor{g} << 8) | (TColor{b} << 16);
}

} // namespace

// ---------------------------------------------------------------------------
// PLTE

bool TChunkPLTE::ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) {
    ReadPayloadAndCheckCrc(stream, type, length);
    if (length % 3 != 0 || length > 768) throw EPNGInvalidPalette();
    EntryCount = static_cast<std::int32_t>(length / 3);
    const TGammaTable& g = Owner().GammaForward;
    platform::TLogPalette palette(static_cast<std::size_t>(EntryCount));
    const std::uint8_t* p = Payload();
    for (std::int32_t i = 0; i < EntryCount; ++i, p += 3)
        palette[i] = {g[p[0]], g[p[1]], g[p[2]], 0};
    Owner().InstallPalette(palette, true);
    return true;
}

void TChunkPLTE::CopyFrom(const TChunk& source) {
    const auto& from = SameClass<TChunkPLTE>(source);
    TChunk::CopyFrom(source);
    EntryCount = from.EntryCount;
}

TColor TChunkPLTE::EntryColour(std::int32_t index) const {
    if (index < 0 || index >= EntryCount || index > 255) throw EPngError(kMsgNoPaletteEntry);
    const auto& e = OwnerHeader().BitmapInfo.bmiColors[static_cast<std::size_t>(index)];
    return TColor{e.rgbBlue} + 256 * TColor{e.rgbGreen} + 65536 * TColor{e.rgbRed};
}

// ---------------------------------------------------------------------------
// tRNS

bool TChunktRNS::ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) {
    ReadPayloadAndCheckCrc(stream, type, length);
    if (length > 256)
        throw EPNGInvalidPalette("Die Transparenzangabe (tRNS) der PNG-Datei ist länger als "
                                 "eine Farbpalette");
    AlphaValues.fill(255);
    std::copy_n(Payload(), length, AlphaValues.begin());
    switch (OwnerHeader().ColourType) {
    case 0:
    case 2:
        SingleKey = true;
        break;
    case 3:
        SingleKey = std::count_if(AlphaValues.begin(), AlphaValues.begin() + length,
                                  [](std::uint8_t a) { return a != 255; }) == 1;
        break;
    default:
        break;
    }
    return true;
}

void TChunktRNS::CopyFrom(const TChunk& source) {
    const auto& from = SameClass<TChunktRNS>(source);
    AlphaValues = from.AlphaValues;
    SingleKey = from.SingleKey;
    TChunk::CopyFrom(source);
}

// ---------------------------------------------------------------------------
// gAMA

TChunkgAMA::TChunkgAMA(TPNGObject& owner) : TChunk(owner, kTypeName) {
    SetGammaValue(1);
}

std::uint32_t TChunkgAMA::GammaValue() {
    if (PayloadSize() == 4) return ReadBE32(Payload());
    SetGammaValue(1);
    return 1;
}

void TChunkgAMA::SetGammaValue(std::uint32_t value) {
    if (PayloadSize() != 4) SetPayloadSize(4);
    PutBE32(Payload(), value);
}

bool TChunkgAMA::ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) {
    ReadPayloadAndCheckCrc(stream, type, length);
    // A payload of another size holds no value: taken as 1 it would map
    // nearly every sample to black. Such a chunk, like the value 0, leaves
    // the tables alone and is kept as read (GammaValue would resize it).
    if (PayloadSize() != 4) return true;
    const std::uint32_t v = GammaValue();
    if (v == 0) return true;
    TPNGObject& owner = Owner();
    const long double e = 1.0L / ((static_cast<long double>(v) / 100000.0L) * 2.2L);
    for (int i = 0; i < 256; ++i) {
        const long double b = static_cast<long double>(i) / 255.0L;
        const long double power = e == 0 ? 1.0L : b == 0 ? 0.0L : std::exp(e * std::log(b));
        // nearbyint rounds halves to the even neighbour in the default mode.
        const long double g = std::nearbyint(power * 255.0L);
        const auto gi = static_cast<std::uint8_t>(std::clamp(g, 0.0L, 255.0L));
        owner.GammaForward[i] = gi;
        owner.GammaBackward[gi] = static_cast<std::uint8_t>(i);
    }
    return true;
}

void TChunkgAMA::CopyFrom(const TChunk& source) {
    SameClass<TChunkgAMA>(source);
    TChunk::CopyFrom(source);
}

// ---------------------------------------------------------------------------
// tEXt, zTXt

bool TChunktEXt::ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) {
    ReadPayloadAndCheckCrc(stream, type, length);
    if (length >= 3) {
        const char* p = reinterpret_cast<const char*>(Payload());
        const char* zero = static_cast<const char*>(std::memchr(p, 0, length));
        if (!zero) {
            Keyword.assign(p, length);
            Text.clear();
        } else {
            Keyword.assign(p, zero);
            Text.assign(zero + 1, p + length);
        }
    }
    return true;
}

void TChunktEXt::CopyFrom(const TChunk& source) {
    const auto& from = SameClass<TChunktEXt>(source);
    TChunk::CopyFrom(source);
    Keyword = from.Keyword;
    Text = from.Text;
}

namespace {

// Inflates the whole input into `out`, unless the result would pass `limit`
// bytes. A text longer than the 64 KiB window is first only measured, so a
// text past the limit costs no memory and a kept one is allocated once, at
// its exact size. `inflated` counts the bytes produced, also on failure.
template <class Container>
bool InflateWhole(const std::uint8_t* data, std::size_t count, std::size_t limit, Container& out,
                  std::string& error, std::size_t& inflated) {
    out.clear();
    inflated = 0;
    z_stream z{};
    if (count > UINT32_MAX || inflateInit(&z) != Z_OK) {
        error = "inflateInit";
        return false;
    }
    std::vector<std::uint8_t> window(std::size_t{1} << 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(count);
    int rc = Z_OK;
    do {
        z.next_out = window.data();
        z.avail_out = static_cast<uInt>(window.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = window.size() - z.avail_out;
        const bool overLimit = produced > limit - inflated;
        inflated += produced;
        if (overLimit) {
            error = "text too long";
            rc = Z_MEM_ERROR;
        } else if (rc != Z_OK && rc != Z_STREAM_END) {
            error = z.msg ? z.msg : ZlibErrorText(rc);
        }
    } while (rc == Z_OK);
    if (rc == Z_STREAM_END && inflated < window.size()) {
        // The whole text came in the first window.
        out.assign(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(inflated));
    } else if (rc == Z_STREAM_END) {
        // Room for one byte more, so inflate ends the stream in one call.
        out.resize(inflated + 1);
        inflateReset(&z);
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(count);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_STREAM_END || z.total_out != inflated) {
            error = "inflate";
            rc = Z_DATA_ERROR;
        }
        out.resize(rc == Z_STREAM_END ? inflated : 0);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

} // namespace

bool TChunkzTXt::ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) {
    TChunktEXt::ReadBody(stream, type, length);
    if (length >= 4) {
        const std::uint8_t* p = Payload();
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(p, 0, length));
        const std::size_t keywordLength = zero ? static_cast<std::size_t>(zero - p) : length;
        Keyword.assign(reinterpret_cast<const char*>(p), keywordLength);
        Text.clear();
        // Without a zero byte there is no method byte and so nothing to inflate.
        if (keywordLength + 1 < length && p[keywordLength + 1] == 0) {
            const std::size_t start = keywordLength + 2;
            std::size_t& budget = Owner().inflatedTextBudget_;
            std::string error;
            std::size_t inflated = 0;
            // A text that fails, also by passing the budget, stays empty; what
            // it inflated is spent all the same, so the budget bounds the work.
            InflateWhole(p + start, length - start, budget, Text, error, inflated);
            budget -= std::min(budget, inflated);
        }
    }
    return true;
}

platform::EmbeddedProfile TPNGObject::ColourProfile() const {
    for (std::int32_t i = 0; i < chunkList_.Count(); ++i) {
        const TChunk* chunk = chunkList_.Item(i);
        // Places not yet filled while the file is read are empty.
        if (!chunk || chunk->TypeCode != ChunkName("iCCP")) continue;
        const std::vector<std::uint8_t>& p = chunk->PayloadBytes();
        // A name of 1 to 79 bytes, its zero, the method (0: deflate), the profile.
        const auto zero = std::find(p.begin(), p.end(), std::uint8_t{0});
        const std::size_t start = static_cast<std::size_t>(zero - p.begin()) + 2;
        if (zero == p.end() || start >= p.size() || p[start - 1] != 0) return {{}, true};
        TZlibResult r = InflateBuffer(p.data() + start, p.size() - start,
                                      std::min(inflatedTextBudget_, platform::kMaxProfileBytes));
        if (!r.ok || r.bytes.empty()) return {{}, true};
        return {std::move(r.bytes), false};
    }
    return {};
}

TZlibResult InflateBuffer(const std::uint8_t* data, std::size_t count, std::size_t limit) {
    TZlibResult r;
    r.ok = InflateWhole(data, count, limit, r.bytes, r.error, r.inflated);
    return r;
}

TZlibResult DeflateBuffer(const std::uint8_t* data, std::size_t count, int level) {
    TZlibResult r;
    z_stream z{};
    if (count > UINT32_MAX || deflateInit(&z, level) != Z_OK) {
        r.error = "deflateInit";
        return r;
    }
    // Through a window of 256 bytes: deflate's output depends on the room it
    // is given while finishing, and these are the bytes the format has always had.
    std::uint8_t window[256];
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(count);
    // The compressed text is held to the same size as a read one, which also
    // keeps the chunk's length far from the 32-bit limit.
    int rc = Z_OK;
    while (rc == Z_OK && r.bytes.size() <= kInflatedTextBudget) {
        z.next_out = window;
        z.avail_out = sizeof window;
        rc = deflate(&z, Z_FINISH);
        r.bytes.insert(r.bytes.end(), window, window + (sizeof window - z.avail_out));
    }
    r.ok = rc == Z_STREAM_END;
    if (!r.ok) {
        r.error = z.msg ? z.msg : ZlibErrorText(rc);
        r.bytes.clear();
    }
    deflateEnd(&z);
    return r;
}

// ---------------------------------------------------------------------------
// tIME, pHYs

bool TChunktIME::ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) {
    ReadPayloadAndCheckCrc(stream, type, length);
    if (length == 7) {
        const std::uint8_t* p = Payload();
        Year = static_cast<std::uint16_t>(p[0] * 256 + p[1]);
        Month = p[2];
        Day = p[3];
        Hour = p[4];
        Minute = p[5];
        Second = p[6];
    }
    return true;
}

void TChunktIME::CopyFrom(const TChunk& source) {
    const auto& from = SameClass<TChunktIME>(source);
    TChunk::CopyFrom(source);
    Year = from.Year;
    Month = from.Month;
    Day = from.Day;
    Hour = from.Hour;
    Minute = from.Minute;
    Second = from.Second;
}

bool TChunkpHYs::ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) {
    ReadPayloadAndCheckCrc(stream, type, length);
    if (length == 9) {
        PPUnitX = ReadBE32(Payload());
        PPUnitY = ReadBE32(Payload() + 4);
        UnitType = Payload()[8];
    }
    return true;
}

void TChunkpHYs::CopyFrom(const TChunk& source) {
    const auto& from = SameClass<TChunkpHYs>(source);
    TChunk::CopyFrom(source);
    PPUnitX = from.PPUnitX;
    PPUnitY = from.PPUnitY;
    UnitType = from.UnitType;
}

// ---------------------------------------------------------------------------
// Transparency of the picture.

namespace {
bool HasFullyTransparentEntry(const TChunktRNS& trns) {
    const auto end = trns.AlphaValues.begin() + std::min<std::size_t>(trns.PayloadSize(), 256);
    return std::find(trns.AlphaValues.begin(), end, 0) != end;
}
} // namespace

TTransparencyKind TPNGObject::TransparencyKind() const {
    if (!HasHeaderChunk()) return TTransparencyKind::None;
    const TChunkIHDR& header = HeaderChunk();
    const TChunktRNS* trns = chunkList_.FindChunk<TChunktRNS>();
    switch (header.ColourType) {
    case 0:
    case 2:
        return trns ? TTransparencyKind::ColourKey : TTransparencyKind::None;
    case 3:
        if (!trns) return TTransparencyKind::None;
        return trns->SingleKey ? TTransparencyKind::ColourKey : TTransparencyKind::Alpha;
    case 4:
    case 6:
        return TTransparencyKind::Alpha;
    default:
        return TTransparencyKind::None;
    }
}

TTransparencyKind TPNGObject::DrawingKind() const {
    const TTransparencyKind kind = TransparencyKind();
    if (kind != TTransparencyKind::ColourKey || HeaderChunk().ColourType != 3) return kind;
    // A lone entry that is only partly transparent has no key colour to
    // stand for; keyed, black would become transparent.
    return HasFullyTransparentEntry(*chunkList_.FindChunk<TChunktRNS>()) ? kind
                                                                         : TTransparencyKind::Alpha;
}

TColor TPNGObject::KeyColour() const {
    if (!HasHeaderChunk()) return 0;
    const TChunktRNS* trns = chunkList_.FindChunk<TChunktRNS>();
    if (!trns) return 0;
    const TChunkIHDR& header = HeaderChunk();
    const auto& a = trns->AlphaValues;
    const auto& table = header.BitmapInfo.bmiColors;
    switch (header.ColourType) {
    case 0: {
        // The index the image data reader stores for that grey value.
        unsigned index = header.BitDepth == 16  ? a[0]
                         : header.BitDepth == 2 ? (a[1] & 3) * 5
                                                : a[1];
        const std::uint8_t v = table[std::min(index, 255u)].rgbRed;
        return RgbColour(v, v, v);
    }
    case 2: {
        const bool deep = header.BitDepth == 16;
        return RgbColour(GammaForward[a[deep ? 0 : 1]], GammaForward[a[deep ? 2 : 3]],
                         GammaForward[a[deep ? 4 : 5]]);
    }
    case 3:
        for (std::uint32_t i = 0; i < trns->PayloadSize() && i < 256; ++i)
            if (a[i] == 0) return RgbColour(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
        return 0;
    default:
        return 0;
    }
}

} // namespace pngimage
