// Chunk framing, CRC, the chunk-class registry, the picture object's settings
// and the read loop of a PNG stream.
#include "pngimage.h"

#include "WholeBuffer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

namespace pngimage {

// ---------------------------------------------------------------------------
// Exceptions.

namespace {
// Every English message built by Msg has this quoted format name inserted between its two parts.
constexpr const char* kPng = "\"Portable Network Graphics\"";
// Msg("This ", " image contains no data.") gives: This "Portable Network Graphics" image contains
// no data.
std::string Msg(const char* before, const char* after) {
    return std::string(before) + kPng + after;
}
} // namespace

// Each class: its fixed English text, and the German cause the command line
// puts before it when the place that throws names none more exact.
#define PNGIMAGE_EXCEPTION_TEXTS(Name, english, german)                                            \
    Name::Name() : Name(std::string(german)) {}                                                    \
    Name::Name(std::string cause) : Exception(english, std::move(cause)) {}

// Each expansion defines two constructors. The default one passes the German text as the cause.
// The other takes a cause from the throw site, such as ReadPayloadAndCheckCrc's message naming the
// chunk, and always keeps the fixed English text.
PNGIMAGE_EXCEPTION_TEXTS(
    EPNGInvalidFileHeader,
    Msg("The file being readed is not a valid ",
        " image because it contains an invalid header. This file may be corruped, try "
        "obtaining it again."),
    "Die Datei ist keine PNG-Datei: ihr fehlt die PNG-Signatur am Anfang")
PNGIMAGE_EXCEPTION_TEXTS(
    EPngUnexpectedEnd,
    Msg("This ", " image is invalid because the decoder found an unexpected end of the file."),
    "Die PNG-Datei endet vor ihrem Schlussblock (IEND); sie ist unvollständig")
PNGIMAGE_EXCEPTION_TEXTS(
    EPNGIHDRNotFirst,
    Msg("This ",
        " image is not supported or it might be invalid.\r\n(IHDR chunk is not the first)"),
    "Der erste Block der PNG-Datei ist nicht ihr Bildkopf (IHDR)")
PNGIMAGE_EXCEPTION_TEXTS(
    EPNGUnknownCriticalChunk,
    Msg("This ", " image contains an unknown critical part which could not be decoded."),
    "Die PNG-Datei enthält einen unbekannten Block, ohne den das Bild nicht lesbar ist")
PNGIMAGE_EXCEPTION_TEXTS(EPNGNoImageData, Msg("This ", " image contains no data."),
                         "Die PNG-Datei enthält keine Bilddaten (IDAT)")
PNGIMAGE_EXCEPTION_TEXTS(
    EPngInvalidCRC,
    Msg("This ", " image is not valid because it contains invalid pieces of data (crc error)"),
    "Die Prüfsumme eines Blocks der PNG-Datei stimmt nicht; die Datei ist beschädigt")
PNGIMAGE_EXCEPTION_TEXTS(
    EPngInvalidIHDR,
    Msg("The ", " image could not be loaded because one of its main piece of data (ihdr) might "
                "be corrupted"),
    "Der Bildkopf (IHDR) der PNG-Datei ist ungültig")
PNGIMAGE_EXCEPTION_TEXTS(
    EPNGSizeExceeds,
    Msg("This ", " image is not supported because either it's width or height exceeds the maximum "
                 "size, which is 65535 pixels length."),
    "Das Bild ist breiter oder höher als 65535 Bildpunkte, mehr fasst eine PNG-Datei hier nicht")
PNGIMAGE_EXCEPTION_TEXTS(
    EPNGUnknownCompression,
    Msg("This ",
        " image is encoded with an unknown compression scheme which could not be decoded."),
    "Die PNG-Datei nutzt ein unbekanntes Kompressionsverfahren")
PNGIMAGE_EXCEPTION_TEXTS(EPNGUnknownInterlace,
                         Msg("This ",
                             " image uses an unknown interlace scheme which could not be decoded."),
                         "Die PNG-Datei nutzt ein unbekanntes Zeilensprungverfahren")
PNGIMAGE_EXCEPTION_TEXTS(EPNGInvalidPalette, Msg("The ", " image contains an invalid palette."),
                         "Die Farbpalette (PLTE) der PNG-Datei ist ungültig")
PNGIMAGE_EXCEPTION_TEXTS(
    EPNGMissingMultipleIDAT, Msg("This ", " image is invalid because it has missing image parts."),
    "Die Bilddaten der PNG-Datei sind unvollständig: ein Bilddatenblock (IDAT) fehlt")
PNGIMAGE_EXCEPTION_TEXTS(
    EPNGHeaderNotPresent,
    "This operation is not valid because the current image contains no valid header.",
    "Das PNG-Bild hat keinen gültigen Bildkopf (IHDR)")
PNGIMAGE_EXCEPTION_TEXTS(EPNGInvalidNewSize, "The new size provided for image resizing is invalid.",
                         "Die neue Bildgröße ist ungültig")
PNGIMAGE_EXCEPTION_TEXTS(
    EPNGOutMemory,
    "Some operation could not be performed because the system is out of resources. "
    "Close some "
    "windows and try again.",
    "Das Bild braucht mehr Arbeitsspeicher, als dieser Rechner ihm geben kann")
#undef PNGIMAGE_EXCEPTION_TEXTS

std::string ChunkTypeText(const TChunkName& type) {
    // A valid chunk type is four ASCII letters. Any other byte, such as a digit, zero or a control
    // byte, makes the name unfit to print.
    const bool letters = std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    // For the bytes I, D, A, T this gives "IDAT" in quotes. For a type holding a zero byte it
    // gives the placeholder text.
    return letters ? "\"" + std::string(type.data(), 4) + "\"" : "(ohne gültigen Namen)";
}

namespace {
// Z_STREAM_END is counted as a failure here because the compressed stream ended while image rows
// were still missing. Codes not listed get a text with the raw number.
std::string InflateCause(int zlibCode) {
    switch (zlibCode) {
    case Z_DATA_ERROR:
        return "Die komprimierten Bilddaten der PNG-Datei sind beschädigt";
    case Z_STREAM_END:
        return "Die komprimierten Bilddaten der PNG-Datei enden vor der letzten Bildzeile";
    case Z_BUF_ERROR:
        return "Die komprimierten Bilddaten der PNG-Datei enden vorzeitig";
    case Z_MEM_ERROR:
        return "Zu wenig Arbeitsspeicher, um die Bilddaten der PNG-Datei zu entpacken";
    default:
        return "Die komprimierten Bilddaten der PNG-Datei lassen sich nicht verarbeiten (zlib " +
               std::to_string(zlibCode) + ")";
    }
}
} // namespace

// The English text adds ZlibErrorText's short description, and the cause comes from InflateCause
// for the same code.
EPNGZLIBError::EPNGZLIBError(int zlibCode)
    : Exception("Could not decompress the image because it contains invalid compressed data.\r\n "
                "Description: " +
                    ZlibErrorText(zlibCode),
                InflateCause(zlibCode)) {}

std::string ZlibErrorText(int zlibCode) {
    // The table is indexed by code + 6, covering -6 through 2. Z_DATA_ERROR (-3) maps to index 3,
    // "data error (-3)".
    static constexpr const char* kTexts[] = {"incompatible version (-6)",
                                             "buffer error (-5)",
                                             "insufficient memory (-4)",
                                             "data error (-3)",
                                             "stream error (-2)",
                                             "file error (-1)",
                                             "(0)",
                                             "stream end (1)",
                                             "need dictionary (2)"};
    // Codes outside -6..2 give an empty description instead of indexing past the table.
    if (zlibCode < -6 || zlibCode > 2) return "";
    return kTexts[zlibCode + 6];
}

// ---------------------------------------------------------------------------
// CRC. libdeflate's crc32 is this very CRC (zlib's too), and several times
// faster on long IDAT chunks; it keeps the register complemented, hence the
// two inversions.

std::uint32_t Crc32Update(std::uint32_t crcRegister, const std::uint8_t* bytes, std::size_t count) {
    // A null buffer would give the start value instead of the register.
    if (count == 0) return crcRegister;
    whole::PrepareLibdeflate();
    return ~libdeflate_crc32(~crcRegister, bytes, count);
}

// The CRC runs over the four type bytes, then the payload. It starts from all ones and is
// complemented at the end, giving the value stored after the chunk. An empty payload leaves only
// the type bytes in the sum.
std::uint32_t ChunkCrc(const TChunkName& type, const std::uint8_t* data, std::size_t count) {
    std::uint32_t r =
        Crc32Update(0xFFFFFFFFu, reinterpret_cast<const std::uint8_t*>(type.data()), 4);
    return ~Crc32Update(r, data, count);
}

// ---------------------------------------------------------------------------
// Registry: filled once, on first use, in the fixed registration order.

namespace {

// One registry row holds a chunk type name and a factory that builds the matching chunk class for
// an owner.
struct ChunkClass {
    std::string_view typeName;
    std::unique_ptr<TChunk> (*create)(TPNGObject&);
};

// One instantiation per chunk class lets the registry hold plain function pointers.
template <class C> std::unique_ptr<TChunk> Make(TPNGObject& owner) {
    return std::make_unique<C>(owner);
}

const std::vector<ChunkClass>& ChunkClassRegistry() {
    // A function-local static is initialised once, on the first call, even when threads race to
    // make that call.
    static const std::vector<ChunkClass> registry = {
        {TChunkIEND::kTypeName, &Make<TChunkIEND>}, {TChunkIHDR::kTypeName, &Make<TChunkIHDR>},
        {TChunkIDAT::kTypeName, &Make<TChunkIDAT>}, {TChunkPLTE::kTypeName, &Make<TChunkPLTE>},
        {TChunkgAMA::kTypeName, &Make<TChunkgAMA>}, {TChunktRNS::kTypeName, &Make<TChunktRNS>},
        {TChunkpHYs::kTypeName, &Make<TChunkpHYs>}, {TChunktIME::kTypeName, &Make<TChunktIME>},
        {TChunktEXt::kTypeName, &Make<TChunktEXt>}, {TChunkzTXt::kTypeName, &Make<TChunkzTXt>},
    };
    return registry;
}

// The comparison is byte by byte and case-sensitive, so "idat" never matches "IDAT". A name that
// is not exactly four characters never matches.
bool SameType(const TChunkName& a, std::string_view b) {
    return b.size() == 4 && std::memcmp(a.data(), b.data(), 4) == 0;
}

// Reads up to 4 bytes; false when fewer came.
bool ReadBE32From(TStream& stream, std::uint32_t& value) {
    std::uint8_t b[4];
    // Fewer than four bytes leaves value untouched.
    if (stream.Read(b, 4) != 4) return false;
    value = ReadBE32(b);
    return true;
}

} // namespace

// The registry is searched in order and the first matching name wins. An unregistered type gets a
// plain TChunk, which only keeps the raw payload.
std::unique_ptr<TChunk> CreateChunkFor(TPNGObject& owner, const TChunkName& type) {
    std::unique_ptr<TChunk> chunk;
    for (const ChunkClass& c : ChunkClassRegistry())
        if (SameType(type, c.typeName)) {
            chunk = c.create(owner);
            break;
        }
    if (!chunk) chunk = std::make_unique<TChunk>(owner);
    // The type is set as read even for registered classes, so a plain TChunk still carries its own
    // name.
    chunk->TypeCode = type;
    return chunk;
}

void RegisterPngFormat() {
    static std::once_flag once;
    // call_once registers the format a single time, however many callers or threads reach this.
    std::call_once(once, [] {
        platform::RegisterFileFormat(
            {"png", "Portable Network Graphics",
             [] { return std::unique_ptr<platform::TGraphic>(new TPNGObject()); }});
    });
}

// ---------------------------------------------------------------------------
// TChunk.

TChunk::TChunk(TPNGObject& owner, std::string_view typeName) : owner_(&owner) {
    // Any other name length leaves TypeCode as default-initialised.
    if (typeName.size() == 4) std::copy_n(typeName.begin(), 4, TypeCode.begin());
}
TChunk::~TChunk() = default;

// Assign calls CreateSame for each chunk and then CopyFrom. The base class returns a plain TChunk.
std::unique_ptr<TChunk> TChunk::CreateSame(TPNGObject& owner) const {
    return std::make_unique<TChunk>(owner);
}

// Only the type and the raw payload bytes are copied.
void TChunk::CopyFrom(const TChunk& source) {
    TypeCode = source.TypeCode;
    payload_ = source.payload_;
}

TChunkIHDR& TChunk::OwnerHeader() const {
    return owner_->HeaderChunk();
}

void TChunk::ReadPayloadAndCheckCrc(TStream& stream, const TChunkName& type, std::uint32_t length) {
    // Grow with the bytes that actually arrive: a forged length must not
    // reserve gigabytes before the stream runs dry.
    payload_.clear();
    // Reading proceeds in 1 MiB pieces. A length of 3,000,000 reads 1,048,576, then 1,048,576,
    // then 902,848 bytes.
    constexpr std::size_t kPiece = 1 << 20;
    std::size_t done = 0;
    while (done < length) {
        std::size_t want = std::min<std::size_t>(length - done, kPiece);
        payload_.resize(done + want);
        std::size_t got = stream.Read(payload_.data() + done, want);
        done += got;
        // A short read means the stream has run out, so the loop stops with done below length.
        if (got < want) break;
    }
    // After a short read this trims the zeroed tail of the last piece, keeping only the bytes that
    // arrived.
    payload_.resize(length <= done ? length : done);
    std::uint32_t stored = 0;
    // A short chunk cannot carry a matching CRC.
    if (done < length || !ReadBE32From(stream, stored))
        throw EPngInvalidCRC("Die PNG-Datei endet mitten im Block " + ChunkTypeText(type) +
                             "; sie ist unvollständig");
    // The CRC covers exactly the payload kept, which at this point is the full declared length.
    if (stored != ChunkCrc(type, payload_.data(), payload_.size()))
        throw EPngInvalidCRC("Die Prüfsumme des Blocks " + ChunkTypeText(type) +
                             " stimmt nicht; die Datei ist beschädigt");
}

// Returning false makes LoadFromStream stop reading after this chunk, just as IEND does.
bool TChunk::ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) {
    ReadPayloadAndCheckCrc(stream, type, length);
    return true;
}

// ---------------------------------------------------------------------------
// TPNGObject.

TPNGObject::TPNGObject() : chunkList_(this) {}

TPNGObject::~TPNGObject() {
    // Chunks are freed through ResetContents, in list order.
    ResetContents();
}

int TPNGObject::Width() const {
    // A picture without a header reports width and height 0.
    return HasHeaderChunk() ? static_cast<int>(HeaderChunk().Width) : 0;
}
int TPNGObject::Height() const {
    return HasHeaderChunk() ? static_cast<int>(HeaderChunk().Height) : 0;
}
bool TPNGObject::Empty() const {
    // A list holding chunks but no header still counts as not empty.
    return chunkList_.Count() == 0;
}

bool TPNGObject::HasHeaderChunk() const {
    // The header only counts if it is item 0. An IHDR anywhere else is not found.
    return chunkList_.Count() > 0 && dynamic_cast<TChunkIHDR*>(chunkList_.Item(0)) != nullptr;
}

TChunkIHDR& TPNGObject::HeaderChunk() const {
    // Callers that cannot rule out a missing header check HasHeaderChunk first, because this
    // throws.
    auto* header = chunkList_.Count() > 0 ? dynamic_cast<TChunkIHDR*>(chunkList_.Item(0)) : nullptr;
    if (!header) throw EPNGHeaderNotPresent();
    return *header;
}

void TPNGObject::SetDeflateLevel(int level) {
    // Levels 0 to 9 are accepted, the range zlib uses for deflate.
    if (level < 0 || level > 9) throw EPngError(kMsgDeflateLevel);
    deflateLevel_ = static_cast<std::uint8_t>(level);
}

void TPNGObject::ResetContents() {
    // Both gamma tables become identity maps, so GammaForward[128] == 128.
    for (int i = 0; i < 256; ++i)
        GammaForward[i] = GammaBackward[i] = static_cast<std::uint8_t>(i);
    inflatedTextBudget_ = kInflatedTextBudget;
    // Free in list order, as the chunks were read.
    for (std::int32_t i = 0; i < chunkList_.Count(); ++i)
        chunkList_.SetItem(i, nullptr);
    chunkList_.SetCount(0);
}

void TPNGObject::Assign(const TPNGObject* source) {
    // A null source empties the picture and keeps its settings.
    if (!source) {
        ResetContents();
        return;
    }
    // Self-assignment must return here, because ResetContents below would empty the source before
    // anything was copied.
    if (source == this) return;
    // Settings are copied first, because ResetContents leaves them as they are.
    interlacing_ = source->interlacing_;
    SetIdatSizeLimit(source->idatSizeLimit_);
    deflateLevel_ = source->deflateLevel_;
    filterSet_ = source->filterSet_;
    ResetContents();
    // The list is sized up front so each copy can be stored by index.
    chunkList_.SetCount(source->chunkList_.Count());
    for (std::int32_t i = 0; i < source->chunkList_.Count(); ++i) {
        const TChunk* from = source->chunkList_.Item(i);
        auto copy = from->CreateSame(*this);
        TChunk* raw = copy.get();
        // The copy is already in slot i, owned by this picture, when CopyFrom fills it.
        chunkList_.SetItem(i, std::move(copy));
        raw->CopyFrom(*from);
    }
}

bool TPNGObject::LoadInBands(TStream& stream, TPngBandReceiver& receiver, std::uint32_t bandRows) {
    struct Done {
        TPNGObject& picture;
        // The guard clears the receiver on normal return and on any exception, so a later plain
        // load hands nothing to a stale receiver.
        ~Done() { picture.bandReceiver_ = nullptr; }
    } done{*this};
    bandReceiver_ = &receiver;
    // A band height of 0 is raised to 1 row.
    bandRows_ = std::max<std::uint32_t>(bandRows, 1);
    bandsHandedOver_ = false;
    LoadFromStream(stream);
    return bandsHandedOver_;
}

bool TPNGObject::PixelsSettledBeforeImageData() const {
    bool afterImageData = false;
    for (std::int32_t i = 0; i < chunkList_.Count(); ++i) {
        const TChunk* chunk = chunkList_.Item(i);
        if (!chunk) continue;
        const TChunkName& type = chunk->TypeCode;
        // The result is false as soon as a PLTE, tRNS, gAMA, sRGB or iCCP chunk follows an IDAT
        // chunk. Null slots are skipped.
        if (type == ChunkName("IDAT"))
            afterImageData = true;
        else if (afterImageData &&
                 (type == ChunkName("PLTE") || type == ChunkName("tRNS") ||
                  type == ChunkName("gAMA") || type == ChunkName("sRGB") ||
                  type == ChunkName("iCCP")))
            return false;
    }
    return true;
}

void TPNGObject::LoadFromStream(TStream& stream) {
    ResetContents();
    // The stream must begin with the eight-byte PNG signature. A shorter or different start throws
    // before any chunk is read.
    static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t sig[8];
    if (stream.Read(sig, 8) != 8 || std::memcmp(sig, kSignature, 8) != 0)
        throw EPNGInvalidFileHeader();

    bool haveImageData = false;
    bool colourChunk = false;
    // n is the one-based slot of the chunk being read, and n - 1 chunks are complete.
    std::int32_t n = 0;
    for (;;) {
        ++n;
        std::uint8_t lengthBytes[4];
        std::size_t got = stream.Read(lengthBytes, 4);
        if (got == 0) {
            // Before throwing, the list is trimmed to the chunks already read.
            chunkList_.SetCount(n - 1);
            throw EPngUnexpectedEnd();
        }
        // A partial length is kept as read; the chunk's CRC will not match.
        std::memset(lengthBytes + got, 0, 4 - got);
        // With 2 of 4 bytes read, 00 0D becomes 00 0D 00 00, which is 3328.
        std::uint32_t length = ReadBE32(lengthBytes);
        TChunkName type{};
        // A chunk head cut short reads as an odd chunk; the cause says the file ends.
        const bool headCut = stream.Read(type.data(), 4) < 4 || got < 4;
        const char* const kEndsInHead =
            "Die PNG-Datei endet mitten im Kopf eines Blocks; sie ist unvollständig";

        // The first chunk must be IHDR. The cause says the file ends when the head was cut short.
        if (n == 1 && !SameType(type, "IHDR")) {
            chunkList_.SetCount(n - 1);
            if (headCut) throw EPNGIHDRNotFirst(kEndsInHead);
            throw EPNGIHDRNotFirst();
        }
        // After the first IDAT chunk, later IDAT chunks are skipped, and so is every cHRM chunk.
        // The position moves past the payload and its 4-byte CRC, clamped to the stream size. The
        // decrement lets the next chunk reuse the slot.
        if ((SameType(type, "IDAT") && haveImageData) || SameType(type, "cHRM")) {
            stream.Seek(std::min<std::uint64_t>(stream.Position() + std::uint64_t{length} + 4,
                                                stream.Size()));
            --n;
            continue;
        }
        if (SameType(type, "IDAT")) haveImageData = true;

        // The list grows 10 slots at a time. The spare slots are trimmed when reading ends.
        if (chunkList_.Count() < n) chunkList_.SetCount(chunkList_.Count() + 10);
        chunkList_.SetItem(n - 1, CreateChunkFor(*this, type));
        TChunk* chunk = chunkList_.Item(n - 1);
        // A chunk with no class of its own whose first type byte has bit 5 clear, an uppercase
        // letter and so a critical chunk, stops loading. A lowercase first letter, such as "xYZW",
        // is kept as raw data.
        if (chunk->TypeNameOf().empty() && (static_cast<std::uint8_t>(type[0]) & 32) == 0) {
            chunkList_.SetCount(n);
            if (headCut) throw EPNGUnknownCriticalChunk(kEndsInHead);
            throw EPNGUnknownCriticalChunk("Die PNG-Datei enthält den unbekannten Block " +
                                           ChunkTypeText(type) +
                                           ", ohne den das Bild nicht lesbar ist");
        }
        bool ok;
        try {
            ok = chunk->ReadBody(stream, type, length);
        } catch (...) {
            // The failed chunk stays in the list, at count n, when the error is rethrown.
            chunkList_.SetCount(n);
            throw;
        }
        // Where a profile (iCCP) or the sRGB chunk describes the colours,
        // gAMA is ignored, in whichever order they come: the profile alone
        // turns the pixels into sRGB.
        if (SameType(type, "iCCP") || SameType(type, "sRGB")) colourChunk = true;
        // A gAMA chunk read before iCCP or sRGB is undone when the colour chunk arrives. One read
        // after it is undone at once.
        if (colourChunk && (SameType(type, "iCCP") || SameType(type, "sRGB") ||
                            SameType(type, "gAMA")))
            for (int i = 0; i < 256; ++i)
                GammaForward[i] = GammaBackward[i] = static_cast<std::uint8_t>(i);
        // The loop ends only at IEND, or when a chunk's ReadBody returns false.
        if (!ok || SameType(type, "IEND")) break;
    }
    // This drops the spare slots left over from growing the list in steps of 10.
    chunkList_.SetCount(n);
    // A file that ends properly but never had an IDAT chunk still fails, and its chunks stay in
    // the list.
    if (!haveImageData) throw EPNGNoImageData();
}

} // namespace pngimage
