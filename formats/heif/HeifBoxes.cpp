/*
 * Checks the box structure of a HEIF or AVIF file and works out how its primary picture is shown.
 * ReadMeta splits the top-level boxes, finds the meta box and collects its items from iinf, iloc,
 * iref, iprp and pitm into one Meta; items are created on first mention by any of these boxes, so
 * the boxes' order does not matter. HeifLayoutProblem then holds each coded item's parameter sets
 * (HEVC SPS, AV1 sequence header) and each grid and overlay against its declared ispe size.
 * HeifPrimaryView instead folds the primary item's clap, irot and imir properties into an origin
 * and two step vectors. Every Box points into the caller's buffer, so that buffer must outlive the
 * Meta read from it.
 */
#include "HeifBoxes.h"

#include <algorithm>
#include <map>
#include <vector>

namespace platform {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs the four characters with the first in the top byte, the same order Reader::Get(4) yields
// for a box type, so the two compare directly.
std::uint32_t FourCC(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

// Reads big-endian fields from a span; a read past its end marks it failed
// and yields zeros, so a parser checks once at the end.
class Reader {
public:
    // Does not own the bytes; the span must outlive the reader.
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    // A width of 0 yields 0 without consuming anything, which lets iloc fields of size 0 pass. The
    // guard uses n_ - min(n_, at_), so it cannot wrap. On failure at_ jumps to the end, so every
    // later read fails as well and yields zeros.
    std::uint64_t Get(int bytes) {
        std::uint64_t v = 0;
        if (bytes < 0 || std::size_t(bytes) > n_ - std::min(n_, at_)) {
            failed_ = true;
            at_ = n_;
            return 0;
        }
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | p_[at_++];
        return v;
    }
    // An overrun fails the reader and moves it to the end, like Get.
    void Skip(std::size_t bytes) {
        if (bytes > n_ - at_) {
            failed_ = true;
            at_ = n_;
        } else {
            at_ += bytes;
        }
    }
    bool Failed() const { return failed_; }
    // The bytes not yet consumed; every parser loop here tests this before reading.
    std::size_t Left() const { return n_ - at_; }
    const std::uint8_t* Here() const { return p_ + at_; }

private:
    const std::uint8_t* p_;
    std::size_t n_, at_ = 0;
    bool failed_ = false;
};

// Bits most significant first, with exp-Golomb codes; reading past the end
// marks the reader failed.
class BitReader {
public:
    // Owns its copy, so the source buffer may be freed or rebuilt once this is built.
    explicit BitReader(Bytes bytes) : b_(std::move(bytes)) {}
    // Takes n bits, most significant first. At most 32 fit the result; n of 0 gives 0. Once the
    // bits run out, pos_ stays at the end, so each later read fails again.
    std::uint32_t Bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= b_.size() * 8) {
                failed_ = true;
                return 0;
            }
            v = v << 1 | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
            ++pos_;
        }
        return v;
    }
    // Exp-Golomb: counts leading zero bits, then reads that many bits as an offset from 2^zeros -
    // 1. Example: bits 00101 give zeros = 2, then 01, so 3 + 1 = 4. More than 31 zeros would not
    // fit 32 bits and fails.
    std::uint32_t Ue() {
        int zeros = 0;
        while (Bits(1) == 0) {
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + Bits(zeros));
    }
    bool Failed() const { return failed_; }

private:
    Bytes b_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

} // namespace

// Returns the luma size after the conformance window, or nothing when the NAL unit is not of type
// 33 (bits 1 to 6 of its first byte) or cannot be read. Parsing starts after the two-byte NAL
// header.
std::optional<CodedSize> HevcSpsSize(const std::uint8_t* nal, std::size_t size) {
    if (size < 3 || ((nal[0] >> 1) & 0x3f) != 33) return std::nullopt;
    // The payload without its emulation-prevention bytes (00 00 03).
    Bytes rbsp;
    rbsp.reserve(size);
    // Counts consecutive zero bytes. A 03 after two zeros is dropped and the count restarts, so 00
    // 00 03 01 becomes 00 00 01.
    int zeros = 0;
    for (std::size_t i = 2; i < size; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    BitReader r(std::move(rbsp));
    r.Bits(4); // sps_video_parameter_set_id
    // Three bits, so at most 7; the eight-entry flag arrays below always suffice.
    const int subLayers = static_cast<int>(r.Bits(3));
    // The temporal-id-nesting flag; the three 32-bit reads after it cover the 96 bits of the
    // general profile, tier and level.
    r.Bits(1);
    r.Bits(32);
    r.Bits(32);
    r.Bits(32); // general profile, compatibility flags, constraints, level
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.Bits(1);
        levelPresent[i] = r.Bits(1);
    }
    // When there are sub-layers, two alignment bits follow for each of the remaining slots up to
    // eight.
    if (subLayers > 0)
        for (int i = subLayers; i < 8; ++i)
            r.Bits(2);
    // A sub-layer profile takes 88 bits (32 + 32 + 24), and a sub-layer level takes 8.
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) {
            r.Bits(32);
            r.Bits(32);
            r.Bits(24);
        }
        if (levelPresent[i]) r.Bits(8);
    }
    r.Ue(); // sps_seq_parameter_set_id
    const std::uint32_t chroma = r.Ue();
    bool separatePlanes = false;
    // The separate-planes flag is present only for chroma format 3; with it set, the crop offsets
    // below count single samples.
    if (chroma == 3) separatePlanes = r.Bits(1);
    std::uint64_t width = r.Ue(), height = r.Ue();
    // The crop offsets are in chroma units: 4:2:0 scales both sides by 2, and 4:2:2 only the
    // width. Example: 1920 x 1088 at 4:2:0 with bottom offset 4 gives 1088 - 8 = 1080 rows. A
    // window that removes every pixel refuses the SPS.
    if (r.Bits(1)) {
        const std::uint64_t subW = (chroma == 1 || chroma == 2) && !separatePlanes ? 2 : 1;
        const std::uint64_t subH = chroma == 1 && !separatePlanes ? 2 : 1;
        const std::uint64_t left = r.Ue(), right = r.Ue(), top = r.Ue(), bottom = r.Ue();
        if (subW * (left + right) >= width || subH * (top + bottom) >= height)
            return std::nullopt;
        width -= subW * (left + right);
        height -= subH * (top + bottom);
    }
    // Failed is tested only here because a failed reader yields zeros, which the earlier steps
    // survive. The int limits keep CodedSize from wrapping.
    if (r.Failed() || chroma > 3 || width == 0 || height == 0 || width > 0x7fffffff ||
        height > 0x7fffffff)
        return std::nullopt;
    return CodedSize{static_cast<int>(width), static_cast<int>(height)};
}

// Parses the first OBU only if it is a sequence header, type 1 in bits 3 to 6. Bit 2 adds an
// extension byte; bit 1 says a LEB128 size follows.
std::optional<CodedSize> Av1SequenceHeaderSize(const std::uint8_t* obu, std::size_t size) {
    if (size < 2 || ((obu[0] >> 3) & 0xf) != 1) return std::nullopt; // OBU_SEQUENCE_HEADER
    std::size_t at = (obu[0] & 4) ? 2 : 1;
    if (obu[0] & 2) { // its size, LEB128
        std::uint64_t length = 0;
        // At most eight LEB128 bytes are read. When the size field is present, size is cut to this
        // OBU, so later OBUs in the buffer are never read as its payload.
        for (int i = 0;; ++i) {
            if (at >= size || i == 8) return std::nullopt;
            length |= std::uint64_t(obu[at] & 0x7f) << (7 * i);
            if (!(obu[at++] & 0x80)) break;
        }
        if (length > size - std::min(size, at)) return std::nullopt;
        size = at + static_cast<std::size_t>(length);
    }
    if (at >= size) return std::nullopt;
    BitReader r(Bytes(obu + at, obu + size));
    r.Bits(3); // seq_profile
    r.Bits(1); // still_picture
    // A reduced still-picture header carries only the 5-bit level, with no timing or operating
    // points.
    if (r.Bits(1)) { // reduced_still_picture_header
        r.Bits(5);
    } else {
        bool decoderModel = false;
        int delayBits = 0;
        if (r.Bits(1)) { // timing_info_present_flag
            r.Bits(32);
            r.Bits(32);
            // The ticks-per-picture uvlc: its zero count is taken, then that many bits are
            // skipped. 32 zeros or running out refuses it.
            if (r.Bits(1)) { // equal_picture_interval: uvlc
                int zeros = 0;
                while (!r.Bits(1)) {
                    if (r.Failed() || ++zeros >= 32) return std::nullopt;
                }
                r.Bits(zeros);
            }
            decoderModel = r.Bits(1);
            if (decoderModel) {
                // The buffer delay length, plus one, sets the width of each operating point's two
                // delay fields. The 32 + 5 + 5 bits that follow are the decoding tick and two more
                // length fields.
                delayBits = static_cast<int>(r.Bits(5)) + 1;
                r.Bits(32);
                r.Bits(5);
                r.Bits(5);
            }
        }
        const bool initialDelay = r.Bits(1);
        // The count is stored minus one, so 1 to 32 operating points follow. The loop stops early
        // once the reader fails.
        const int points = static_cast<int>(r.Bits(5)) + 1;
        for (int i = 0; i < points && !r.Failed(); ++i) {
            r.Bits(12);
            // A seq_level_idx above 7 is followed by a one-bit tier.
            if (r.Bits(5) > 7) r.Bits(1);
            if (decoderModel && r.Bits(1)) {
                r.Bits(delayBits);
                r.Bits(delayBits);
                r.Bits(1);
            }
            if (initialDelay && r.Bits(1)) r.Bits(4);
        }
    }
    // Each dimension is stored minus one in 1 to 16 bits, so it reaches at most 65536. The clamp
    // to int below is only a formality.
    const int widthBits = static_cast<int>(r.Bits(4)) + 1;
    const int heightBits = static_cast<int>(r.Bits(4)) + 1;
    const std::uint64_t width = std::uint64_t{r.Bits(widthBits)} + 1;
    const std::uint64_t height = std::uint64_t{r.Bits(heightBits)} + 1;
    if (r.Failed()) return std::nullopt;
    return CodedSize{static_cast<int>(std::min<std::uint64_t>(width, 0x7fffffff)),
                     static_cast<int>(std::min<std::uint64_t>(height, 0x7fffffff))};
}

namespace {

// A box's type and body; body points into the parsed buffer and is not owned.
struct Box {
    std::uint32_t type = 0;
    const std::uint8_t* body = nullptr; // after the header
    std::size_t size = 0;
};

// The boxes of a span, in order; nothing when one overruns it.
std::optional<std::vector<Box>> BoxesOf(const std::uint8_t* p, std::size_t n) {
    std::vector<Box> boxes;
    Reader r(p, n);
    while (r.Left() > 0) {
        if (r.Left() < 8) return std::nullopt;
        const std::uint8_t* start = r.Here();
        std::uint64_t size = r.Get(4);
        const std::uint32_t type = static_cast<std::uint32_t>(r.Get(4));
        std::size_t header = 8;
        if (size == 1) {
            size = r.Get(8);
            header = 16;
        } else if (size == 0) {
            size = r.Left() + 8;
        }
        if (r.Failed() || size < header || size - header > r.Left()) return std::nullopt;
        boxes.push_back({type, start + header, static_cast<std::size_t>(size - header)});
        r.Skip(static_cast<std::size_t>(size - header));
    }
    return boxes;
}

// The first box of that type. The pointer points into the vector, so the vector must stay alive
// and unchanged.
const Box* Find(const std::vector<Box>& boxes, std::uint32_t type) {
    for (const Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

struct Extent {
    std::uint64_t offset = 0, length = 0;
};

// The fields are filled by different boxes. An item named only by iloc, iref or ipma keeps type 0
// and is never checked by HeifLayoutProblem.
struct Item {
    std::uint32_t type = 0;
    // 1-based, with 0 meaning none, in the order ipma lists them. PropertyOf and HeifPrimaryView
    // skip indices out of range.
    std::vector<std::uint32_t> properties; // indices into ipco, from 1
    std::vector<std::uint32_t> tiles;      // dimg references
    // The items this one is an auxiliary picture of; HeifPrimaryView looks for the primary among
    // them.
    std::vector<std::uint32_t> alphaOf;    // auxl references (alpha or depth)
    // The iloc construction method: 0 means offsets into the file, 1 means offsets into idat;
    // DataOf refuses any other.
    int construction = 0;
    std::uint64_t baseOffset = 0;
    std::vector<Extent> extents;
};

// idat points into children. A copied Meta would still point into the source's children, while
// moving it keeps the vector's storage.
struct Meta {
    std::map<std::uint32_t, Item> items;
    std::vector<Box> properties;
    const Box* idat = nullptr;
    std::vector<Box> children;
    std::optional<std::uint32_t> primary; // from pitm
};

const char* const kUnreadable = "die Bildbeschreibung der Datei ist nicht lesbar";

// Only version 2 (16-bit item ID) and version 3 (32-bit) carry an item type. The protection index
// between the ID and the type is skipped; earlier versions succeed without reading anything.
bool ReadInfe(const Box& box, Meta& meta) {
    Reader r(box.body, box.size);
    const int version = static_cast<int>(r.Get(1));
    r.Get(3);
    if (version < 2) return true; // no item type to read; libheif's matter
    const std::uint32_t id = static_cast<std::uint32_t>(r.Get(version == 2 ? 2 : 4));
    r.Get(2);
    meta.items[id].type = static_cast<std::uint32_t>(r.Get(4));
    return !r.Failed();
}

// The entry count, 16 or 32 bits, is skipped. The entries are taken as whatever boxes fill the
// rest, and boxes other than infe are ignored.
bool ReadIinf(const Box& box, Meta& meta) {
    Reader r(box.body, box.size);
    const int version = static_cast<int>(r.Get(1));
    r.Get(3);
    r.Get(version == 0 ? 2 : 4);
    if (r.Failed()) return false;
    const auto entries = BoxesOf(r.Here(), r.Left());
    if (!entries) return false;
    for (const Box& e : *entries)
        if (e.type == FourCC("infe") && !ReadInfe(e, meta)) return false;
    return true;
}

// Four nibbles give the widths of offset, length, base offset and, in versions 1 and 2, extent
// index. Example: 0x4400 means 4-byte offsets and lengths with no base offset or index. A repeated
// item ID replaces that item's earlier extents.
bool ReadIloc(const Box& box, Meta& meta) {
    Reader r(box.body, box.size);
    const int version = static_cast<int>(r.Get(1));
    r.Get(3);
    const int sizes = static_cast<int>(r.Get(2));
    const int offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15, baseSize = (sizes >> 4) & 15;
    const int indexSize = version == 1 || version == 2 ? sizes & 15 : 0;
    const std::uint64_t count = r.Get(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && !r.Failed(); ++i) {
        const std::uint32_t id = static_cast<std::uint32_t>(r.Get(version < 2 ? 2 : 4));
        Item& item = meta.items[id];
        // The construction method is the low four bits of a 16-bit field; the next 16-bit field is
        // the data reference index, which is ignored.
        item.construction = version == 1 || version == 2 ? static_cast<int>(r.Get(2) & 15) : 0;
        r.Get(2);
        item.baseOffset = r.Get(baseSize);
        const std::uint64_t extents = r.Get(2);
        item.extents.clear();
        for (std::uint64_t e = 0; e < extents && !r.Failed(); ++e) {
            r.Get(indexSize);
            const std::uint64_t offset = r.Get(offsetSize);
            item.extents.push_back({offset, r.Get(lengthSize)});
        }
    }
    return !r.Failed();
}

// Only dimg and auxl references are kept; others are skipped. Each reference box holds a source
// ID, a 16-bit count and that many target IDs, with IDs of 16 bits in version 0 and 32 bits
// otherwise. A second box of the same kind for an item replaces its list.
bool ReadIref(const Box& box, Meta& meta) {
    Reader r(box.body, box.size);
    const int version = static_cast<int>(r.Get(1));
    r.Get(3);
    if (r.Failed()) return false;
    const auto refs = BoxesOf(r.Here(), r.Left());
    if (!refs) return false;
    const int idSize = version == 0 ? 2 : 4;
    for (const Box& ref : *refs) {
        if (ref.type != FourCC("dimg") && ref.type != FourCC("auxl")) continue;
        Reader rr(ref.body, ref.size);
        Item& from = meta.items[static_cast<std::uint32_t>(rr.Get(idSize))];
        const std::uint64_t count = rr.Get(2);
        std::vector<std::uint32_t>& to = ref.type == FourCC("dimg") ? from.tiles : from.alphaOf;
        to.clear();
        for (std::uint64_t i = 0; i < count && !rr.Failed(); ++i)
            to.push_back(static_cast<std::uint32_t>(rr.Get(idSize)));
        if (rr.Failed()) return false;
    }
    return true;
}

// ipco is required, and its children become the 1-based property table. Each ipma adds
// associations to its items, so several ipma boxes accumulate.
bool ReadIprp(const Box& box, Meta& meta) {
    const auto children = BoxesOf(box.body, box.size);
    if (!children) return false;
    const Box* ipco = Find(*children, FourCC("ipco"));
    if (!ipco) return false;
    const auto properties = BoxesOf(ipco->body, ipco->size);
    if (!properties) return false;
    meta.properties = *properties;
    for (const Box& ipma : *children) {
        if (ipma.type != FourCC("ipma")) continue;
        Reader r(ipma.body, ipma.size);
        const int version = static_cast<int>(r.Get(1));
        // Flag bit 0 makes each association 16 bits instead of 8. The masks drop the top bit, the
        // essential flag, leaving a 15- or 7-bit index.
        const bool wide = r.Get(3) & 1;
        const std::uint64_t count = r.Get(4);
        for (std::uint64_t i = 0; i < count && !r.Failed(); ++i) {
            Item& item = meta.items[static_cast<std::uint32_t>(r.Get(version < 1 ? 2 : 4))];
            const std::uint64_t n = r.Get(1);
            for (std::uint64_t k = 0; k < n && !r.Failed(); ++k)
                item.properties.push_back(wide ? static_cast<std::uint32_t>(r.Get(2) & 0x7fff)
                                               : static_cast<std::uint32_t>(r.Get(1) & 0x7f));
        }
        if (r.Failed()) return false;
    }
    return true;
}

// The property of `type` an item has; nothing when it has none.
const Box* PropertyOf(const Meta& meta, const Item& item, std::uint32_t type) {
    for (std::uint32_t index : item.properties)
        if (index >= 1 && index <= meta.properties.size() &&
            meta.properties[index - 1].type == type)
            return &meta.properties[index - 1];
    return nullptr;
}

// Skips version and flags, then reads 32-bit width and height. Both are clamped to the int maximum
// so a huge value cannot turn negative.
std::optional<CodedSize> IspeOf(const Meta& meta, const Item& item) {
    const Box* ispe = PropertyOf(meta, item, FourCC("ispe"));
    if (!ispe) return std::nullopt;
    Reader r(ispe->body, ispe->size);
    r.Get(4);
    const std::uint64_t w = r.Get(4), h = r.Get(4);
    if (r.Failed()) return std::nullopt;
    return CodedSize{static_cast<int>(std::min<std::uint64_t>(w, 0x7fffffff)),
                     static_cast<int>(std::min<std::uint64_t>(h, 0x7fffffff))};
}

// An item's bytes, from the file or from the idat box; nothing when an
// extent lies outside them.
std::optional<Bytes> DataOf(const Meta& meta, const Item& item, const std::uint8_t* file,
                            std::size_t fileSize) {
    const std::uint8_t* base = file;
    std::size_t limit = fileSize;
    if (item.construction == 1) {
        if (!meta.idat) return std::nullopt;
        base = meta.idat->body;
        limit = meta.idat->size;
    } else if (item.construction != 0) {
        return std::nullopt;
    }
    Bytes out;
    for (const Extent& e : item.extents) {
        const std::uint64_t start = item.baseOffset + e.offset;
        if (start < item.baseOffset || start > limit) return std::nullopt;
        const std::uint64_t length = e.length == 0 ? limit - start : e.length;
        if (length > limit - start || length > limit - out.size()) return std::nullopt;
        out.insert(out.end(), base + start, base + start + length);
    }
    return out;
}

// Formats as width x height, for the German messages.
std::string SizeText(const CodedSize& s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}

std::string Mismatch(const CodedSize& coded, const CodedSize& said) {
    return "die Bilddaten sind " + SizeText(coded) + " Bildpunkte groß, die Datei gibt aber " +
           SizeText(said) + " an; sie ist beschädigt oder manipuliert";
}

// Every coded picture in a coded item: the parameter sets of its
// configuration box and those within its own data.
std::optional<std::string> CodedItemProblem(const Meta& meta, const Item& item,
                                            const std::uint8_t* file, std::size_t fileSize) {
    const bool hevc = item.type == FourCC("hvc1");
    const Box* config = PropertyOf(meta, item, hevc ? FourCC("hvcC") : FourCC("av1C"));
    const std::optional<CodedSize> said = IspeOf(meta, item);
    if (!config || !said)
        return std::string("die Größe oder Kodierung eines Bildes ist nicht angegeben");
    std::vector<CodedSize> coded;
    int lengthSize = 4;
    if (hevc) {
        Reader r(config->body, config->size);
        // After 21 fixed bytes of hvcC, the low two bits give the NAL length-field size minus one.
        // Arrays of 16-bit-length NAL units follow, each array behind a type byte; only type 33 is
        // parsed.
        r.Skip(21);
        lengthSize = static_cast<int>(r.Get(1) & 3) + 1;
        const std::uint64_t arrays = r.Get(1);
        for (std::uint64_t a = 0; a < arrays && !r.Failed(); ++a) {
            r.Get(1);
            const std::uint64_t nalus = r.Get(2);
            for (std::uint64_t k = 0; k < nalus && !r.Failed(); ++k) {
                const std::size_t length = static_cast<std::size_t>(r.Get(2));
                if (length > r.Left()) return std::string(kUnreadable);
                if (length >= 2 && ((r.Here()[0] >> 1) & 0x3f) == 33) {
                    const auto size = HevcSpsSize(r.Here(), length);
                    if (!size) return std::string("die Parameter der Bilddaten sind nicht lesbar");
                    coded.push_back(*size);
                }
                r.Skip(length);
            }
        }
        if (r.Failed()) return std::string(kUnreadable);
    } else if (config->size > 4) {
        Reader r(config->body + 4, config->size - 4);
        while (r.Left() > 0 && !r.Failed()) {
            if (((r.Here()[0] >> 3) & 0xf) == 1) {
                const auto size = Av1SequenceHeaderSize(r.Here(), r.Left());
                if (!size) return std::string("die Parameter der Bilddaten sind nicht lesbar");
                coded.push_back(*size);
            }
            // The header byte, plus an extension byte when bit 2 is set, is skipped. A LEB128
            // length of up to eight bytes follows, then the payload; skipping past the end fails
            // the reader and ends the loop.
            if (!(r.Here()[0] & 2)) break; // no size: the rest is this one OBU
            const std::uint8_t* start = r.Here();
            r.Skip((start[0] & 4) ? 2 : 1);
            std::uint64_t length = 0;
            for (int i = 0; i < 8; ++i) {
                const std::uint64_t b = r.Get(1);
                length |= (b & 0x7f) << (7 * i);
                if (!(b & 0x80)) break;
            }
            r.Skip(static_cast<std::size_t>(std::min<std::uint64_t>(length, SIZE_MAX)));
        }
    }
    // The parameter sets within the data count as well: the decoder takes
    // the last it meets.
    const std::optional<Bytes> data = DataOf(meta, item, file, fileSize);
    if (!data) return std::string("die Bilddaten liegen außerhalb der Datei");
    Reader r(data->data(), data->size());
    while (r.Left() > 0 && !r.Failed()) {
        if (hevc) {
            const std::size_t length = static_cast<std::size_t>(r.Get(lengthSize));
            if (r.Failed() || length > r.Left()) break; // a cut stream is the decoder's error
            if (length >= 2 && ((r.Here()[0] >> 1) & 0x3f) == 33) {
                const auto size = HevcSpsSize(r.Here(), length);
                if (!size) return std::string("die Parameter der Bilddaten sind nicht lesbar");
                coded.push_back(*size);
            }
            r.Skip(length);
        } else {
            const std::uint8_t head = r.Here()[0];
            if (!(head & 2)) {
                if (((head >> 3) & 0xf) == 1) {
                    const auto size = Av1SequenceHeaderSize(r.Here(), r.Left());
                    if (!size) return std::string("die Parameter der Bilddaten sind nicht lesbar");
                    coded.push_back(*size);
                }
                break;
            }
            // The size passed is the OBU's header, length field and payload, so the sequence
            // header is parsed from exactly this OBU.
            const std::uint8_t* start = r.Here();
            const std::size_t before = r.Left();
            r.Skip((head & 4) ? 2 : 1);
            std::uint64_t length = 0;
            for (int i = 0; i < 8; ++i) {
                const std::uint64_t b = r.Get(1);
                length |= (b & 0x7f) << (7 * i);
                if (!(b & 0x80)) break;
            }
            if (r.Failed() || length > r.Left()) break;
            if (((head >> 3) & 0xf) == 1) {
                const auto size = Av1SequenceHeaderSize(
                    start, before - r.Left() + static_cast<std::size_t>(length));
                if (!size) return std::string("die Parameter der Bilddaten sind nicht lesbar");
                coded.push_back(*size);
            }
            r.Skip(static_cast<std::size_t>(length));
        }
    }
    // Every size found, from the configuration or from the data, must match ispe. Example: an SPS
    // of 1920 x 1080 against an ispe of 1920 x 1088 gives Mismatch.
    if (coded.empty()) return std::string("die Größe der Bilddaten ist nicht angegeben");
    for (const CodedSize& c : coded)
        if (c.width != said->width || c.height != said->height) return Mismatch(c, *said);
    return std::nullopt;
}

// A derived picture (a grid or an overlay) is built at the size of its own
// description, whatever its `ispe` says; the two must agree.
std::optional<std::string> CanvasProblem(const Meta& meta, const Item& item, std::uint64_t width,
                                         std::uint64_t height) {
    // The full 64-bit canvas size is compared, so a canvas beyond int cannot pass by clamping; the
    // clamp below serves the message only.
    const std::optional<CodedSize> said = IspeOf(meta, item);
    if (!said) return std::string("die Größe eines Bildes ist nicht angegeben");
    if (width == std::uint64_t(said->width) && height == std::uint64_t(said->height))
        return std::nullopt;
    return Mismatch({static_cast<int>(std::min<std::uint64_t>(width, 0x7fffffff)),
                     static_cast<int>(std::min<std::uint64_t>(height, 0x7fffffff))},
                    *said);
}

// An overlay's canvas: version, flags (bit 0: 32-bit fields) of a byte
// each, a fill colour of four 16-bit samples, then its width and height.
std::optional<std::string> OverlayProblem(const Meta& meta, const Item& overlay,
                                          const std::uint8_t* file, std::size_t fileSize) {
    // Only the canvas size is read: it skips the version byte, takes the flags and skips the
    // 8-byte fill colour. The layers' offsets are not checked.
    const std::optional<Bytes> data = DataOf(meta, overlay, file, fileSize);
    if (!data) return std::string("die Überlagerung des Bildes ist nicht lesbar");
    Reader r(data->data(), data->size());
    r.Get(1);
    const bool wide = r.Get(1) & 1;
    r.Skip(8);
    const std::uint64_t width = r.Get(wide ? 4 : 2), height = r.Get(wide ? 4 : 2);
    if (r.Failed()) return std::string("die Überlagerung des Bildes ist nicht lesbar");
    return CanvasProblem(meta, overlay, width, height);
}

// A grid's tiles are of one size and cover its output, the last column and
// row cut, none wholly outside it.
std::optional<std::string> GridProblem(const Meta& meta, const Item& grid,
                                       const std::uint8_t* file, std::size_t fileSize) {
    const std::optional<Bytes> data = DataOf(meta, grid, file, fileSize);
    if (!data) return std::string("das Kachelraster des Bildes ist nicht lesbar");
    Reader r(data->data(), data->size());
    // The row and column counts are stored minus one, so each is 1 to 256; the output size is 16
    // bits, or 32 when flag bit 0 is set.
    r.Get(1);
    const bool wide = r.Get(1) & 1;
    const std::uint64_t rows = r.Get(1) + 1, columns = r.Get(1) + 1;
    const std::uint64_t width = r.Get(wide ? 4 : 2), height = r.Get(wide ? 4 : 2);
    if (r.Failed()) return std::string("das Kachelraster des Bildes ist nicht lesbar");
    // The count must match exactly. This guarantees at least one tile, so tile is always set when
    // it is used below.
    if (grid.tiles.size() != rows * columns)
        return "das Kachelraster nennt " + std::to_string(rows * columns) + " Kacheln, die Datei " +
               "enthält " + std::to_string(grid.tiles.size());
    std::optional<CodedSize> tile;
    for (std::uint32_t id : grid.tiles) {
        const auto it = meta.items.find(id);
        if (it == meta.items.end())
            return std::string("die Datei verweist auf eine Kachel, die sie nicht enthält");
        const std::optional<CodedSize> size = IspeOf(meta, it->second);
        if (!size || size->width <= 0 || size->height <= 0)
            return std::string("die Größe einer Kachel ist nicht angegeben");
        if (tile && (size->width != tile->width || size->height != tile->height))
            return "die Kacheln des Bildes sind nicht gleich groß (" + SizeText(*tile) + " und " +
                   SizeText(*size) + ")";
        tile = size;
    }
    const std::uint64_t tw = std::uint64_t(tile->width), th = std::uint64_t(tile->height);
    // The tiles must reach the output, and the last column and row must still overlap it. Example:
    // width 1000 with 256-wide tiles allows 4 columns (1024 and 768), but 5 is refused since 4
    // already reach 1024. With tiles below 2^31 and at most 256 per side, the products fit 64
    // bits.
    if (tw * columns < width || th * rows < height || tw * (columns - 1) >= width ||
        th * (rows - 1) >= height)
        return "die Kacheln (" + std::to_string(columns) + " x " + std::to_string(rows) + " zu " +
               SizeText(*tile) + ") passen nicht zum Bild von " +
               SizeText({static_cast<int>(std::min<std::uint64_t>(width, 0x7fffffff)),
                         static_cast<int>(std::min<std::uint64_t>(height, 0x7fffffff))});
    // libheif builds the grid's picture at the size its description gives.
    return CanvasProblem(meta, grid, width, height);
}

// The meta box of a file with its items; nothing when it cannot be read.
std::optional<Meta> ReadMeta(const std::uint8_t* data, std::size_t size) {
    // meta is a full box, so four bytes of version and flags are skipped before its children. idat
    // is found before any item is read, and unknown children are ignored; the first child that
    // fails to read refuses the whole meta.
    const auto top = BoxesOf(data, size);
    if (!top) return std::nullopt;
    const Box* metaBox = Find(*top, FourCC("meta"));
    if (!metaBox || metaBox->size < 4) return std::nullopt;
    Meta meta;
    const auto children = BoxesOf(metaBox->body + 4, metaBox->size - 4);
    if (!children) return std::nullopt;
    meta.children = *children;
    meta.idat = Find(meta.children, FourCC("idat"));
    for (const Box& b : meta.children) {
        bool ok = true;
        if (b.type == FourCC("iinf")) {
            ok = ReadIinf(b, meta);
        } else if (b.type == FourCC("iloc")) {
            ok = ReadIloc(b, meta);
        } else if (b.type == FourCC("iref")) {
            ok = ReadIref(b, meta);
        } else if (b.type == FourCC("iprp")) {
            ok = ReadIprp(b, meta);
        } else if (b.type == FourCC("pitm")) {
            Reader r(b.body, b.size);
            const int version = static_cast<int>(r.Get(1));
            r.Get(3);
            // pitm gives the primary item ID, 16 bits in version 0 and 32 otherwise.
            meta.primary = static_cast<std::uint32_t>(r.Get(version == 0 ? 2 : 4));
            ok = !r.Failed();
        }
        if (!ok) return std::nullopt;
    }
    return meta;
}

} // namespace

// Items are checked in ascending ID order and the first problem is returned. Only hvc1, av01, grid
// and iovl items are checked; a file whose meta cannot be read gets kUnreadable.
std::optional<std::string> HeifLayoutProblem(const std::uint8_t* data, std::size_t size) {
    const std::optional<Meta> read = ReadMeta(data, size);
    if (!read) return std::string(kUnreadable);
    const Meta& meta = *read;
    for (const auto& [id, item] : meta.items) {
        std::optional<std::string> problem;
        if (item.type == FourCC("hvc1") || item.type == FourCC("av01"))
            problem = CodedItemProblem(meta, item, data, size);
        else if (item.type == FourCC("grid"))
            problem = GridProblem(meta, item, data, size);
        else if (item.type == FourCC("iovl"))
            problem = OverlayProblem(meta, item, data, size);
        if (problem) return problem;
    }
    return std::nullopt;
}

namespace {

// 128 bits hold the products of several 32-bit numerators and denominators in ApertureSpan without
// overflow.
__extension__ typedef __int128 Wide;

// floor(n / d) for d > 0.
Wide FloorDiv(Wide n, Wide d) {
    return n / d - (n % d != 0 && n < 0 ? 1 : 0);
}

// The span of a clean aperture along one side of `extent` pixels: its
// size rounded to whole pixels and its first pixel rounded down, cut to the
// picture; nothing when no pixel is left.
std::optional<std::pair<int, int>> ApertureSpan(int extent, std::uint32_t sizeN,
                                                std::uint32_t sizeD, std::int32_t offsetN,
                                                std::uint32_t offsetD) {
    if (sizeD == 0 || offsetD == 0) return std::nullopt;
    // The aperture's centre lies offset from the picture's:
    // first = offset + (extent - 1) / 2 - (size - 1) / 2 = offset + (extent - size) / 2.
    const Wide size = FloorDiv(Wide{2} * sizeN + sizeD, Wide{2} * sizeD);
    const Wide first = FloorDiv(Wide{2} * offsetN * sizeD + Wide{offsetD} * (Wide{extent} * sizeD - sizeN),
                                Wide{2} * offsetD * sizeD);
    const Wide from = std::max<Wide>(first, 0);
    const Wide to = std::min<Wide>(first + size, extent);
    if (to <= from) return std::nullopt;
    return std::pair<int, int>{static_cast<int>(from), static_cast<int>(to - from)};
}

} // namespace

// The view starts as the full decoded picture and is changed by each clap, irot and imir in the
// item's association order, each acting on the view so far. Origin and the across and down steps
// are in decoded-pixel coordinates. A missing pitm, primary item or positive ispe refuses the
// file.
std::variant<HeifView, std::string> HeifPrimaryView(const std::uint8_t* data, std::size_t size) {
    const std::optional<Meta> meta = ReadMeta(data, size);
    if (!meta || !meta->primary) return std::string(kUnreadable);
    const auto it = meta->items.find(*meta->primary);
    if (it == meta->items.end()) return std::string("das Hauptbild fehlt oder ist ungültig");
    const Item& item = it->second;
    const std::optional<CodedSize> ispe = IspeOf(*meta, item);
    if (!ispe || ispe->width <= 0 || ispe->height <= 0)
        return std::string("die Größe des Bildes ist nicht angegeben");
    HeifView v;
    v.decodedWidth = v.width = ispe->width;
    v.decodedHeight = v.height = ispe->height;
    // Steps are whole pixels and the origin stays within the decoded
    // picture, so none of this can overflow.
    auto moveOrigin = [&v](int across, int down) {
        v.originX += across * v.acrossX + down * v.downX;
        v.originY += across * v.acrossY + down * v.downY;
    };
    for (std::uint32_t index : item.properties) {
        if (index < 1 || index > meta->properties.size()) continue;
        const Box& p = meta->properties[index - 1];
        Reader r(p.body, p.size);
        if (p.type == FourCC("clap")) {
            // The eight 32-bit fields are the width, height, horizontal offset and vertical
            // offset, each as numerator then denominator; the offset numerators are signed. A
            // short box yields zeros, refused by the Failed test or a zero denominator.
            std::uint32_t f[8];
            for (std::uint32_t& field : f)
                field = static_cast<std::uint32_t>(r.Get(4));
            const auto across = ApertureSpan(v.width, f[0], f[1], static_cast<std::int32_t>(f[4]), f[5]);
            const auto down = ApertureSpan(v.height, f[2], f[3], static_cast<std::int32_t>(f[6]), f[7]);
            if (r.Failed() || !across || !down)
                return std::string("der Bildausschnitt (clap) ist ungültig");
            moveOrigin(across->first, down->first);
            v.width = across->second;
            v.height = down->second;
        } else if (p.type == FourCC("irot")) {
            const int quarters = static_cast<int>(r.Get(1) & 3); // anticlockwise
            if (r.Failed()) return std::string("die Drehung (irot) des Bildes ist nicht lesbar");
            // Each turn moves the origin to the current view's top-right pixel. The new across
            // step is the old down step, and the new down step is the old across step negated.
            for (int q = 0; q < quarters; ++q) {
                // A quarter turn to the left: shown (x, y) was (width - 1 - y, x).
                moveOrigin(v.width - 1, 0);
                const int ax = v.acrossX, ay = v.acrossY;
                v.acrossX = v.downX;
                v.acrossY = v.downY;
                v.downX = -ax;
                v.downY = -ay;
                std::swap(v.width, v.height);
            }
        } else if (p.type == FourCC("imir")) {
            // Axis 0 exchanges top and bottom, 1 left and right (EXIF
            // orientations 4 and 2), as the standard's current edition and
            // libheif read it.
            const bool leftRight = r.Get(1) & 1;
            if (r.Failed()) return std::string("die Spiegelung (imir) des Bildes ist nicht lesbar");
            // An axis-0 mirror moves the origin to the bottom row and reverses the down step. Axis
            // 1 moves it to the right column and reverses the across step.
            if (!leftRight) {
                moveOrigin(0, v.height - 1);
                v.downX = -v.downX;
                v.downY = -v.downY;
            } else {
                moveOrigin(v.width - 1, 0);
                v.acrossX = -v.acrossX;
                v.acrossY = -v.acrossY;
            }
        }
    }
    // The flag is set when any item that is auxiliary to the primary carries its own clap, irot or
    // imir property.
    for (const auto& [id, other] : meta->items)
        if (std::find(other.alphaOf.begin(), other.alphaOf.end(), *meta->primary) !=
            other.alphaOf.end())
            for (std::uint32_t type : {FourCC("clap"), FourCC("irot"), FourCC("imir")})
                v.alphaTransformed = v.alphaTransformed || PropertyOf(*meta, other, type);
    return v;
}

} // namespace platform
