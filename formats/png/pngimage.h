// Module pngimage: the PNG picture class TPNGObject, its chunk classes, the
// pixel storage owned by the header chunk, and the codec's exceptions.
//
// Which file implements what (each file one concern; keep it that way):
//   ChunkLayer.cpp       CRC, chunk registry, TChunk, TPNGList, TPNGObject
//                        settings, ResetContents, Assign, LoadFromStream
//   HeaderChunk.cpp      TChunkIHDR reading, pixel storage, palettes,
//                        ResizeCanvas, PixelColour
//   AncillaryChunks.cpp  PLTE, tRNS, gAMA, tEXt, zTXt, tIME, pHYs reading and
//                        copying, TransparencyKind, DrawingKind, KeyColour,
//                        Inflate/DeflateBuffer
//   ImageDataReader.cpp  TChunkIDAT::ReadBody (inflate, unfilter, Adam7, row stores,
//                        the bands of LoadInBands)
//   BitmapExchange.cpp   assignment from and to TBitmap, drawing on a canvas
// Writing side, owned by the writer and edited only there:
//   ChunkWriter.cpp      TPNGObject::SaveToStream and every WriteChunk except IDAT's
//                        (TChunk, IHDR, PLTE, tRNS, tEXt, zTXt, tIME, pHYs),
//                        TChunktRNS::SetKeyColour
//   ImageDataWriter.cpp  TChunkIDAT::WriteChunk (filter, deflate, IDAT splitting)
// Shared by both sides, internal to png/:
//   RowGeometry.h        stored bits and strides, row byte counts, pixel steps,
//                        the Paeth predictor and the Adam7 passes
#pragma once

#include "colour/ColourProfile.h"
#include "picture/Graphics.h"
#include "picture/Palette.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Streams.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pngimage {

using platform::TColor;
using platform::TStream;

// ---------------------------------------------------------------------------
// Exceptions. Each derives directly from the platform's base exception and
// carries the codec's fixed English text (typos included: users see them),
// and as its cause a German sentence on what is wrong: the class's own, or
// a more exact one from the place that throws.

#define PNGIMAGE_FIXED_EXCEPTION(Name)                                                             \
    class Name : public platform::Exception {                                                      \
    public:                                                                                        \
        Name();                                                                                    \
        explicit Name(std::string cause);                                                          \
    };
PNGIMAGE_FIXED_EXCEPTION(EPNGInvalidFileHeader)
PNGIMAGE_FIXED_EXCEPTION(EPngUnexpectedEnd)
PNGIMAGE_FIXED_EXCEPTION(EPNGIHDRNotFirst)
PNGIMAGE_FIXED_EXCEPTION(EPNGUnknownCriticalChunk)
PNGIMAGE_FIXED_EXCEPTION(EPNGNoImageData)
PNGIMAGE_FIXED_EXCEPTION(EPngInvalidCRC)
PNGIMAGE_FIXED_EXCEPTION(EPngInvalidIHDR)
PNGIMAGE_FIXED_EXCEPTION(EPNGSizeExceeds)
PNGIMAGE_FIXED_EXCEPTION(EPNGUnknownCompression)
PNGIMAGE_FIXED_EXCEPTION(EPNGUnknownInterlace)
PNGIMAGE_FIXED_EXCEPTION(EPNGInvalidPalette)
PNGIMAGE_FIXED_EXCEPTION(EPNGMissingMultipleIDAT)
PNGIMAGE_FIXED_EXCEPTION(EPNGHeaderNotPresent)
PNGIMAGE_FIXED_EXCEPTION(EPNGInvalidNewSize)
PNGIMAGE_FIXED_EXCEPTION(EPNGOutMemory)
#undef PNGIMAGE_FIXED_EXCEPTION

// The largest width and height of a picture this codec reads or writes.
inline constexpr std::uint64_t kMaxPictureSide = 65535;

// EPNGSizeExceeds when either side is above kMaxPictureSide: such a picture
// is neither read nor written (a file that cannot be opened again would be a
// picture lost).
inline void RequirePictureSize(std::uint64_t width, std::uint64_t height) {
    if (width > kMaxPictureSide || height > kMaxPictureSide) throw EPNGSizeExceeds();
}

// The image data does not inflate; the text ends with ZlibErrorText(code).
class EPNGZLIBError : public platform::Exception {
public:
    explicit EPNGZLIBError(int zlibCode);
};

// Misuse of the codec's objects; the text says which.
class EPngError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

inline constexpr const char* kMsgIncompatibleChunks =
    "The chunks must be compatible to be assigned.";
inline constexpr const char* kMsgNoPaletteEntry = "There is no such palette entry.";
inline constexpr const char* kMsgDeflateLevel = "The deflate level must be between 0 and 9.";

// "incompatible version (-6)" ... "need dictionary (2)"; "" for other codes.
std::string ZlibErrorText(int zlibCode);

// ---------------------------------------------------------------------------
// Small types.

using TChunkName = std::array<char, 4>;
constexpr TChunkName ChunkName(const char (&s)[5]) {
    return {s[0], s[1], s[2], s[3]};
}

// A chunk's type for a German cause: "IDAT" in quotes, or words saying it
// has no valid name.
std::string ChunkTypeText(const TChunkName& type);

// Filter types of filter method 0 and the set the encoder may choose from
// (bit n set = filter type n allowed).
enum class TFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
using TFilterSet = std::uint8_t;
constexpr TFilterSet FilterBit(TFilter f) {
    return static_cast<TFilterSet>(1u << static_cast<unsigned>(f));
}

enum class TInterlaceMethod : std::uint8_t { None = 0, Adam7 = 1 };
enum class TTransparencyKind { None, ColourKey, Alpha };

using TGammaTable = std::array<std::uint8_t, 256>;

// The running CRC-32 of chunks (reflected polynomial EDB88320). A chunk's CRC
// is ~Crc32Update(0xFFFFFFFF, type + data).
std::uint32_t Crc32Update(std::uint32_t crcRegister, const std::uint8_t* bytes, std::size_t count);
std::uint32_t ChunkCrc(const TChunkName& type, const std::uint8_t* data, std::size_t count);

// Whole-buffer zlib operations of the compressed text chunk.
struct TZlibResult {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    std::string error;        // zlib's message on failure
    std::size_t inflated = 0; // bytes inflate produced, also when it failed
};
// All compressed text of one file together inflates to at most this much:
// a few bytes of zTXt must not be able to claim memory or minutes.
inline constexpr std::size_t kInflatedTextBudget = std::size_t{64} << 20;
// Fails, keeping nothing, when the result would pass `limit` bytes.
TZlibResult InflateBuffer(const std::uint8_t* data, std::size_t count,
                          std::size_t limit = kInflatedTextBudget);
TZlibResult DeflateBuffer(const std::uint8_t* data, std::size_t count, int level);

// Big-endian helpers shared by the readers and writers.
inline std::uint32_t ReadBE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
inline void PutBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

class TPNGObject;
class TChunkIHDR;

// ---------------------------------------------------------------------------
// Chunk layer.

class TChunk {
public:
    // A chunk of no registered type; its TypeCode stays zero until set.
    explicit TChunk(TPNGObject& owner) : TChunk(owner, kTypeName) {}
    virtual ~TChunk();
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    // The chunk type the class stands for; empty for TChunk itself.
    static constexpr std::string_view kTypeName{};
    virtual std::string_view TypeNameOf() const { return kTypeName; }
    // Virtual constructor: a new, empty chunk of the same class.
    virtual std::unique_ptr<TChunk> CreateSame(TPNGObject& owner) const;

    // Copies the contents of another chunk; the base copies type and payload.
    virtual void CopyFrom(const TChunk& source);
    // Reads data and CRC; the length and type have been read already.
    virtual bool ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length);
    // Writes the whole chunk (ChunkWriter.cpp).
    virtual bool WriteChunk(TStream& stream);

    std::uint32_t PayloadSize() const { return static_cast<std::uint32_t>(payload_.size()); }
    // Keeps the bytes up to the smaller size.
    void SetPayloadSize(std::uint32_t size) { payload_.resize(size); }
    std::uint8_t* Payload() { return payload_.data(); }
    const std::uint8_t* Payload() const { return payload_.data(); }
    std::vector<std::uint8_t>& PayloadBytes() { return payload_; }
    const std::vector<std::uint8_t>& PayloadBytes() const { return payload_; }

    TChunkName TypeCode{};

    TPNGObject& Owner() const { return *owner_; }
    // The owner's first chunk as header (EPNGHeaderNotPresent without one).
    TChunkIHDR& OwnerHeader() const;

protected:
    // Every chunk class passes its kTypeName, so a chunk made in code is
    // written with its type (TypeCode from a name of exactly four characters).
    TChunk(TPNGObject& owner, std::string_view typeName);

    // Base reading: payload, then the stored CRC compared (EPngInvalidCRC).
    void ReadPayloadAndCheckCrc(TStream& stream, const TChunkName& type, std::uint32_t length);

private:
    std::vector<std::uint8_t> payload_;
    TPNGObject* owner_;
};

// Declares what every registered chunk class repeats: its type name and its
// virtual constructor.
#define PNGIMAGE_CHUNK_CLASS(Class, Name)                                                          \
public:                                                                                            \
    static constexpr std::string_view kTypeName{Name};                                             \
    std::string_view TypeNameOf() const override {                                                 \
        return kTypeName;                                                                          \
    }                                                                                              \
    std::unique_ptr<TChunk> CreateSame(TPNGObject& owner) const override {                         \
        return std::make_unique<Class>(owner);                                                     \
    }

class TChunkIEND : public TChunk {
    PNGIMAGE_CHUNK_CLASS(TChunkIEND, "IEND")
    explicit TChunkIEND(TPNGObject& owner) : TChunk(owner, kTypeName) {}
};

// The header; it owns the decoded picture.
class TChunkIHDR : public TChunk {
    PNGIMAGE_CHUNK_CLASS(TChunkIHDR, "IHDR")
    explicit TChunkIHDR(TPNGObject& owner);
    ~TChunkIHDR() override;

    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool WriteChunk(TStream& stream) override;

    // Header fields.
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColourType = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t FilterMethod = 0;
    std::uint8_t InterlaceMethod = 0;

    // Bitmap information of the stored rows.
    struct TBitmapInfoHeader {
        std::uint32_t biSize = 0;
        std::int32_t biWidth = 0;
        std::int32_t biHeight = 0; // positive: bottom-up rows
        std::uint16_t biPlanes = 0;
        std::uint16_t biBitCount = 0;
        std::uint32_t biCompression = 0;
        std::uint32_t biSizeImage = 0;
        std::int32_t biXPelsPerMeter = 0;
        std::int32_t biYPelsPerMeter = 0;
        std::uint32_t biClrUsed = 0;
        std::uint32_t biClrImportant = 0;
    };
    struct TBitmapInfo {
        TBitmapInfoHeader bmiHeader;
        std::array<platform::TRGBQuad, 256> bmiColors{};
    };
    TBitmapInfo BitmapInfo{};

    // Whether the stored pixels are palette indices (colour types 0, 3, 4).
    bool UsesPalette() const { return usesPalette_; }
    // 1, 4, 8 or 24; 0 before AllocateImage.
    unsigned StoredBitsPerPixel() const { return BitmapInfo.bmiHeader.biBitCount; }
    std::int32_t RowStride() const { return rowStride_; }
    bool HasStorage() const { return static_cast<bool>(pixelRows_); }

    // Whole buffers (null when absent).
    std::uint8_t* PixelRows() const { return const_cast<std::uint8_t*>(pixelRows_.data()); }
    // Takes `rows` (RowStride x height bytes) as the pixel rows: for the
    // image data reader, which may decode into a block of its own.
    void ReplacePixelRows(platform::PixelBuffer rows) { pixelRows_ = std::move(rows); }
    std::uint8_t* AlphaPlane() const { return alphaPlane_.get(); }
    std::uint8_t* LowBytePlane() const { return lowBytePlane_.get(); }

    // Row y counted from the top of the picture. PixelRow and LowByteRow are
    // bottom-up rows of RowStride bytes; AlphaRow is null unless colour type
    // 4 or 6 (top-down rows of Width bytes).
    std::uint8_t* PixelRow(std::uint32_t y) const;
    std::uint8_t* LowByteRow(std::uint32_t y) const;
    std::uint8_t* AlphaRow(std::uint32_t y) const;

    // The logical palette; empty unless UsesPalette.
    const platform::TLogPalette& Palette() const { return palette_; }

    // (Re)creates the storage from the header fields, all zero. Refuses with
    // EPNGOutMemory what does not fit, before allocating.
    void AllocateImage();
    // For a picture handed over in bands (TPNGObject::LoadInBands): the
    // storage of the first `rows` rows alone, all zero, Height = rows, and
    // no low-byte plane; the stride and the colours stay. Made anew when the rows differ or the
    // last band's storage was moved into its bitmap, else cleared.
    void UseBandStorage(std::uint32_t rows);
    // After the bands: Height = `height` again, the band storage freed.
    void EndBands(std::uint32_t height);
    void ReleaseImage();
    // n = 2^bitDepth grey steps (256 for 16), through the owner's GammaForward.
    platform::TLogPalette MakeGreyPalette(unsigned bitDepth) const;
    // Up to 256 entries into the colour table; their count becomes biClrUsed.
    void LoadColourTable(const platform::TLogPalette& palette);

    // Bytes of one row of w pixels in the file (no filter byte), and the
    // step of the row filters; 0 for unsupported combinations.
    std::uint64_t RowByteCount(std::uint64_t w) const;
    unsigned PixelStep() const;

private:
    friend class TPNGObject;
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const noexcept;
    };
    using Buffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

    platform::PixelBuffer pixelRows_; // can move into a bitmap
    Buffer alphaPlane_;
    Buffer lowBytePlane_;
    platform::TLogPalette palette_;
    bool usesPalette_ = false;
    std::int32_t rowStride_ = 0;
    std::uint32_t bandRows_ = 0; // the rows the band storage was made for
};

class TChunkIDAT : public TChunk {
    PNGIMAGE_CHUNK_CLASS(TChunkIDAT, "IDAT")
    explicit TChunkIDAT(TPNGObject& owner) : TChunk(owner, kTypeName) {}

    // Reads the whole image across the consecutive IDAT chunks (ImageDataReader.cpp).
    bool ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    // Encodes the whole image as one or more IDAT chunks (ImageDataWriter.cpp).
    bool WriteChunk(TStream& stream) override;
};

class TChunkPLTE : public TChunk {
    PNGIMAGE_CHUNK_CLASS(TChunkPLTE, "PLTE")
    explicit TChunkPLTE(TPNGObject& owner) : TChunk(owner, kTypeName) {}

    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool WriteChunk(TStream& stream) override;

    // Colour table entry as blue + 256 green + 65536 red; EPngError past EntryCount.
    TColor EntryColour(std::int32_t index) const;

    std::int32_t EntryCount = 0;
};

class TChunktRNS : public TChunk {
    PNGIMAGE_CHUNK_CLASS(TChunktRNS, "tRNS")
    explicit TChunktRNS(TPNGObject& owner) : TChunk(owner, kTypeName) { AlphaValues.fill(255); }

    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool WriteChunk(TStream& stream) override;
    // Marks a colour transparent, for a picture built from a bitmap (ChunkWriter.cpp).
    void SetKeyColour(TColor colour);

    bool SingleKey = false;
    // The payload as read, padded with 255 to 256 bytes.
    std::array<std::uint8_t, 256> AlphaValues{};
};

class TChunkgAMA : public TChunk {
    PNGIMAGE_CHUNK_CLASS(TChunkgAMA, "gAMA")
    explicit TChunkgAMA(TPNGObject& owner);

    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) override;

    // Gamma x 100000, big-endian in the 4-byte payload.
    std::uint32_t GammaValue();
    void SetGammaValue(std::uint32_t value);
};

class TChunktEXt : public TChunk {
    PNGIMAGE_CHUNK_CLASS(TChunktEXt, "tEXt")
    explicit TChunktEXt(TPNGObject& owner) : TChunk(owner, kTypeName) {}

    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool WriteChunk(TStream& stream) override;

    std::string Keyword; // bytes as in the file
    std::string Text;

protected:
    // For the compressed text chunk, which reads and copies like this one.
    TChunktEXt(TPNGObject& owner, std::string_view typeName) : TChunk(owner, typeName) {}
};

class TChunkzTXt : public TChunktEXt {
    PNGIMAGE_CHUNK_CLASS(TChunkzTXt, "zTXt")
    explicit TChunkzTXt(TPNGObject& owner) : TChunktEXt(owner, kTypeName) {}

    bool ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool WriteChunk(TStream& stream) override;
};

class TChunktIME : public TChunk {
    PNGIMAGE_CHUNK_CLASS(TChunktIME, "tIME")
    explicit TChunktIME(TPNGObject& owner) : TChunk(owner, kTypeName) {}

    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool WriteChunk(TStream& stream) override;

    std::uint16_t Year = 0;
    std::uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunkpHYs : public TChunk {
    PNGIMAGE_CHUNK_CLASS(TChunkpHYs, "pHYs")
    explicit TChunkpHYs(TPNGObject& owner) : TChunk(owner, kTypeName) {}

    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkName& type, std::uint32_t length) override;
    bool WriteChunk(TStream& stream) override;

    std::uint32_t PPUnitX = 0;
    std::uint32_t PPUnitY = 0;
    std::uint8_t UnitType = 0;
};

#undef PNGIMAGE_CHUNK_CLASS

// ---------------------------------------------------------------------------
// Lists.

// A growable array. Out-of-range reads give an empty item, out-of-range
// writes are ignored.
template <class Item> class TPNGPointerList {
public:
    explicit TPNGPointerList(TPNGObject* owner = nullptr) : owner_(owner) {}
    virtual ~TPNGPointerList() = default;

    TPNGObject* Owner() const { return owner_; }
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    // Items up to the smaller count stay; new places are empty.
    void SetCount(std::int32_t n) {
        items_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (n <= 0) items_.shrink_to_fit();
    }
    void Add(Item item) { items_.push_back(std::move(item)); }
    void SetItem(std::int32_t index, Item item) {
        if (index >= 0 && index < Count())
            items_[static_cast<std::size_t>(index)] = std::move(item);
    }
    // Removes the last occurrence of the item (compared by address) and
    // gives it back; an empty item when absent.
    template <class Ptr> Item Remove(const Ptr* item) {
        for (std::size_t i = items_.size(); i-- > 0;)
            if (std::to_address(items_[i]) == item) {
                Item found = std::move(items_[i]);
                items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
                return found;
            }
        return Item{};
    }

protected:
    std::vector<Item> items_;

private:
    TPNGObject* owner_;
};

// The chunks of a picture in file order; the list owns them.
class TPNGList : public TPNGPointerList<std::unique_ptr<TChunk>> {
public:
    using TPNGPointerList::TPNGPointerList;

    TChunk* Item(std::int32_t index) const {
        return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)].get()
                                             : nullptr;
    }
    // The first chunk of class C or a class derived from it, or null.
    template <class C> C* FindChunk() const {
        for (const auto& c : items_)
            if (auto* hit = dynamic_cast<C*>(c.get())) return hit;
        return nullptr;
    }
};

// ---------------------------------------------------------------------------
// The picture.

// Receives a picture's rows while they are decoded (TPNGObject::LoadInBands).
class TPngBandReceiver {
public:
    virtual ~TPngBandReceiver() = default;
    // Rows firstRow .. firstRow + band.Height() - 1 of a picture of `height`
    // rows, counted from the top, as AssignTo gives them of the whole picture
    // (bottom-up, its pixel format and colours); the bands come in order.
    // `picture` holds the chunks read so far. The band is the receiver's to
    // change; an exception ends the reading.
    virtual void Band(const TPNGObject& picture, std::uint32_t height,
                      std::uint32_t firstRow, platform::TBitmap& band) = 0;
};

class TPNGObject : public platform::TGraphic {
public:
    TPNGObject();
    ~TPNGObject() override;
    TPNGObject(const TPNGObject&) = delete;
    TPNGObject& operator=(const TPNGObject&) = delete;

    // The header's size; 0 without header.
    int Width() const override;
    int Height() const override;
    // True when the chunk list holds no chunk.
    bool Empty() const override;

    // Reads a whole PNG file; the previous contents are gone in any case.
    void LoadFromStream(TStream& stream) override;
    // Reads a PNG file like LoadFromStream, but hands a picture without
    // Adam7 to `receiver` while it is decoded, `bandRows` rows at a time,
    // and keeps none of it: afterwards the chunks are there and the header
    // has no storage. Adam7 needs the whole picture: such a file is read as
    // by LoadFromStream and nothing is handed over. Gives whether the rows
    // were handed over. The errors are LoadFromStream's, raised when it
    // raises them; bands before a failure may have been handed over.
    bool LoadInBands(TStream& stream, TPngBandReceiver& receiver, std::uint32_t bandRows);
    // Whether every chunk that decides how the pixels look (PLTE, tRNS,
    // gAMA, sRGB, iCCP) comes before the image data. A file that places one
    // after it is valid to read, but the rows handed over while decoding
    // then differ from those of the whole picture.
    bool PixelsSettledBeforeImageData() const;
    // Signature, then every chunk's WriteChunk in list order (ChunkWriter.cpp).
    void SaveToStream(TStream& stream) override;

    // Copies another picture's settings and chunks (null: ResetContents).
    void Assign(const TPNGObject* source);
    void AssignTo(TPNGObject& destination) const { destination.Assign(this); }

    // Exchange with the platform's bitmap (BitmapExchange.cpp).
    // Rebuilds every chunk from the bitmap, transparent by its colour key
    // when its Transparent flag is set.
    void Assign(const platform::TBitmap& source);
    // EInvalidGraphic for a bitmap without a picture, before anything changes.
    void AssignBitmapImage(const platform::TBitmap& image, bool transparent, TColor keyColour);
    // Gives the bitmap this picture's pixel format, size and colours;
    // EConvertError without a header.
    void AssignTo(platform::TBitmap& destination) const;
    // The same for a picture not needed afterwards: where the storage is laid
    // out as the bitmap's pixels it moves into the bitmap instead of being
    // copied, and alpha is blended on white in place. Empty afterwards.
    void MoveTo(platform::TBitmap& destination);
    // The format a bitmap receives from this picture.
    platform::TPixelFormat BitmapPixelFormatFor() const;
    // Draws the picture into the rectangle, keyed or blended by its transparency.
    void Draw(platform::TCanvas& canvas, const platform::TRect& rect) const;
    void DrawColourKeyed(platform::TCanvas& canvas, const platform::TRect& rect,
                         TColor keyColour) const;
    // Alpha over what the canvas holds; EPNGOutMemory when the work bitmap does not fit.
    void DrawAlphaBlended(platform::TCanvas& canvas, const platform::TRect& rect) const;

    // Gamma tables identity, every chunk freed.
    void ResetContents();

    bool HasHeaderChunk() const;
    // The first chunk as header; EPNGHeaderNotPresent without one.
    TChunkIHDR& HeaderChunk() const;

    TPNGList& ChunkList() { return chunkList_; }
    const TPNGList& ChunkList() const { return chunkList_; }

    // Encoder settings.
    TFilterSet FilterSet() const { return filterSet_; }
    void SetFilterSet(TFilterSet filters) { filterSet_ = filters; }
    std::uint8_t DeflateLevel() const { return deflateLevel_; }
    // EPngError outside 0 to 9.
    void SetDeflateLevel(int level);
    std::int32_t IdatSizeLimit() const { return idatSizeLimit_; }
    // Values below 65535 store 65535.
    void SetIdatSizeLimit(std::int32_t limit) { idatSizeLimit_ = limit < 65535 ? 65535 : limit; }
    TInterlaceMethod Interlacing() const { return interlacing_; }
    void SetInterlacing(TInterlaceMethod method) { interlacing_ = method; }

    // File sample -> stored value, and back.
    TGammaTable GammaForward{};
    TGammaTable GammaBackward{};

    // Palette of the pixel storage (through HeaderChunk).
    const platform::TLogPalette& GetPalette() const;
    // InstallPalette with the colour table reloaded.
    void SetPalette(const platform::TLogPalette& palette) { InstallPalette(palette, true); }
    // Nothing unless the header UsesPalette; otherwise the header owns it from now on.
    void InstallPalette(const platform::TLogPalette& palette, bool reloadColourTable);

    TTransparencyKind TransparencyKind() const;
    // How drawing and the exchange with a bitmap treat the picture: its
    // TransparencyKind, except that a palette picture with a single key whose
    // entry is only partly transparent is blended (Alpha): keyed, it would
    // lose black, the key colour it gets for want of a transparent entry.
    TTransparencyKind DrawingKind() const;
    bool Transparent() const { return TransparencyKind() != TTransparencyKind::None; }
    // The transparent colour of a ColourKey picture as 0x00BBGGRR; 0 without tRNS.
    TColor KeyColour() const;

    // Changes the canvas size keeping the top-left corner; EPNGInvalidNewSize
    // below 1, EPNGHeaderNotPresent when the header has no storage.
    void ResizeCanvas(int width, int height);
    void SetWidth(int width) { ResizeCanvas(width, Height()); }
    void SetHeight(int height) { ResizeCanvas(Width(), height); }

    // The colour profile of the first iCCP chunk, inflated within what the
    // file's compressed text left of the shared budget (and at most
    // kMaxProfileBytes); damaged when it does not inflate. The chunk itself
    // stays in the list and is written back as it was read.
    platform::EmbeddedProfile ColourProfile() const;

    // One pixel as 0x00BBGGRR; outside the picture 0 / ignored.
    TColor PixelColour(int x, int y) const;
    void SetPixelColour(int x, int y, TColor colour);

private:
    // AssignTo and MoveTo; `take`: the storage may be moved and changed.
    void ToBitmap(platform::TBitmap& destination, bool take) const;

    TFilterSet filterSet_ = FilterBit(TFilter::Sub);
    std::uint8_t deflateLevel_ = 7;
    std::int32_t idatSizeLimit_ = 65535;
    TInterlaceMethod interlacing_ = TInterlaceMethod::None;
    TPNGList chunkList_;
    // What the compressed text chunks of the file being read may still inflate.
    std::size_t inflatedTextBudget_ = kInflatedTextBudget;
    // While LoadInBands reads: where the image data goes, and whether it went.
    TPngBandReceiver* bandReceiver_ = nullptr;
    std::uint32_t bandRows_ = 0;
    bool bandsHandedOver_ = false;
    friend class TChunkzTXt;
    friend class TChunkIDAT;
};

// Creates the chunk object for a type read from a file: the first registered
// class with exactly that type name, else a plain TChunk; TypeCode = type.
std::unique_ptr<TChunk> CreateChunkFor(TPNGObject& owner, const TChunkName& type);

// Registers "PNG" with the platform's picture registry (once; later calls do nothing).
void RegisterPngFormat();

} // namespace pngimage
