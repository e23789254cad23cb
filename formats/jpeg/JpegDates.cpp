/*
 * Builds an EXIF block that keeps only a photo's dates and times, and splices it into a JPEG file.
 * libexif reads the source block as stored. Each date tag in kDateTags that holds a short
 * printable text is copied into a fresh block. That block is written in Intel byte order with
 * Orientation 1 and, when the Exif directory got an entry, ExifVersion. The saved block is then
 * wrapped in an APP1 marker and length. WithSegment places such a segment after SOI and a JFIF
 * APP0.
 */
#include "JpegDates.h"

#include "platform/Errors.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// Lets unique_ptr drop its reference through libexif, so every return or throw releases the block.
struct ExifDataUnref {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;

struct DateTag {
    ExifIfd ifd;
    ExifTag tag;
};

// Looked up in this order; a tag the source lacks is skipped, so the new block holds only what the
// source has.
constexpr DateTag kDateTags[] = {
    {EXIF_IFD_0, EXIF_TAG_DATE_TIME},
    {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
    {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED},
    {EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME},
    {EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME_ORIGINAL},
    {EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME_DIGITIZED},
    {EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME},
    {EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_ORIGINAL},
    {EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_DIGITIZED},
};

// Longer than any date, fraction or offset a camera writes; a longer value
// is not one of them.
constexpr unsigned kLongestText = 64;

// The text of an ASCII entry as stored, up to its first NUL; empty when the
// entry is not a plausible short text.
std::string TextOf(const ExifEntry* e) {
    // Refuses an entry whose component count differs from its byte size (for ASCII each component
    // is one byte), or one longer than kLongestText.
    if (!e || e->format != EXIF_FORMAT_ASCII || !e->data || e->size == 0 ||
        e->size > kLongestText || e->components != e->size)
        return {};
    const char* text = reinterpret_cast<const char*>(e->data);
    std::string value(text, std::find(text, text + e->size, '\0'));
    // Any control or non-ASCII byte before the first NUL makes the whole value count as absent
    // rather than a shortened one.
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return {};
    return value;
}

// Adds an entry owned by `data`'s content `ifd`, its value set by `fill`
// into `size` bytes.
template <typename Fill>
void AddEntry(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned long components,
              unsigned size, Fill fill) {
    ExifEntry* e = exif_entry_new();
    if (!e) throw EOutOfResources();
    // calloc zeroes the value, so a fill that writes fewer bytes than `size` leaves the rest NUL.
    e->data = static_cast<unsigned char*>(std::calloc(size, 1));
    if (!e->data) {
        exif_entry_unref(e);
        throw EOutOfResources();
    }
    e->tag = tag;
    e->format = format;
    e->components = components;
    e->size = size;
    fill(e->data);
    exif_content_add_entry(data->ifd[ifd], e);
    // Drops this function's reference after the content took its own; the entry then lives as long
    // as `data`.
    exif_entry_unref(e); // the content holds it now
}

void AddText(ExifData* data, ExifIfd ifd, ExifTag tag, const std::string& text) {
    // One byte more than the text, for the NUL the zeroed buffer already holds: "2024" becomes 5
    // components.
    const auto size = static_cast<unsigned>(text.size() + 1);
    AddEntry(data, ifd, tag, EXIF_FORMAT_ASCII, size, size,
             [&](unsigned char* out) { std::copy(text.begin(), text.end(), out); });
}

ExifDataPtr ReadExif(std::span<const std::uint8_t> source) {
    ExifDataPtr read(exif_data_new());
    if (!read) throw EOutOfResources();
    // Read as stored: libexif would otherwise add or fix entries.
    exif_data_unset_option(read.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // Its result is not checked: whatever libexif could read is what the date lookups see.
    exif_data_load_data(read.get(), source.data(), static_cast<unsigned>(source.size()));
    return read;
}

} // namespace

std::vector<std::uint8_t> DateExifSegment(std::span<const std::uint8_t> source) {
    ExifDataPtr read = ReadExif(source);
    ExifDataPtr made(exif_data_new());
    if (!made) throw EOutOfResources();
    exif_data_unset_option(made.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(made.get(), EXIF_BYTE_ORDER_INTEL);
    // Read back so the Orientation value is written in the order the block will actually use.
    const ExifByteOrder order = exif_data_get_byte_order(made.get());

    AddEntry(made.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 1, 2,
             [&](unsigned char* out) { exif_set_short(out, order, 1); });
    bool anyDate = false;
    for (const DateTag& d : kDateTags) {
        const std::string text = TextOf(exif_content_get_entry(read->ifd[d.ifd], d.tag));
        if (text.empty()) continue;
        AddText(made.get(), d.ifd, d.tag, text);
        // Only entries in the Exif directory count, so a lone DateTime in IFD0 adds no
        // ExifVersion.
        anyDate |= d.ifd == EXIF_IFD_EXIF;
    }
    if (anyDate)
        AddEntry(made.get(), EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, EXIF_FORMAT_UNDEFINED, 4, 4,
                 [](unsigned char* out) { std::copy_n("0232", 4, out); });

    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(made.get(), &bytes, &size);
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(bytes, &std::free);
    // A segment's length field counts itself and holds at most 65535.
    if (!bytes || size == 0 || size > 65533) throw EOutOfResources();
    std::vector<std::uint8_t> segment(size + 4);
    segment[0] = 0xFF;
    segment[1] = 0xE1;
    // The length is big-endian and counts itself but not the marker: a 100-byte block gives 102,
    // bytes 0x00 0x66.
    segment[2] = static_cast<std::uint8_t>((size + 2) >> 8);
    segment[3] = static_cast<std::uint8_t>((size + 2) & 0xFF);
    std::copy(bytes, bytes + size, segment.begin() + 4);
    return segment;
}

std::vector<std::uint8_t> WithSegment(std::span<const std::uint8_t> jpeg,
                                      std::span<const std::uint8_t> segment) {
    std::size_t at = 2; // after SOI
    // An APP0 length also counts its own two bytes, so the segment ends at 4 + length: a 16-byte
    // JFIF segment puts `at` at 20. min keeps a length past the end of the file inside it. The
    // first two bytes are not checked to be SOI.
    if (jpeg.size() >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0)
        at = std::min(jpeg.size(), 4 + (std::size_t{jpeg[4]} << 8 | jpeg[5]));
    std::vector<std::uint8_t> out;
    out.reserve(jpeg.size() + segment.size());
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

} // namespace platform
