/*
 * Reads two EXIF facts from libjpeg's list of saved markers: the orientation, by handing the raw
 * APP1 bytes to ExifOrientation, and whether the photo is marked Adobe RGB, by parsing them with
 * libexif. Both look only at the first APP1 block that begins with the six-byte EXIF header. The
 * markers must have been saved with jpeg_save_markers before the header was read; otherwise the
 * list holds no APP1 block and the defaults apply (1 and false).
 */
#include "JpegOrientation.h"

#include "picture/ExifOrientation.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <jpeglib.h>
#include <libexif/exif-data.h>

namespace platform {

namespace {

// Lets unique_ptr release the libexif data on every return path.
struct ExifDataUnref {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;

// The first APP1 EXIF block among the markers, read as stored (libexif
// would otherwise add or fix entries); null when there is none.
ExifDataPtr FirstExif(const jpeg_marker_struct* markers) {
    static const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (auto m = markers; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 ||
            std::memcmp(m->data, kExifHeader, 6) != 0)
            continue;
        ExifDataPtr ed(exif_data_new());
        if (!ed) return nullptr;
        exif_data_unset_option(ed.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
        exif_data_load_data(ed.get(), m->data, m->data_length);
        return ed;
    }
    return nullptr;
}

// Gives the first value of a SHORT entry, in the block's own byte order. It gives nullopt when the
// entry is missing, has another format or is too short.
std::optional<int> ShortOf(const ExifData* ed, ExifIfd ifd, ExifTag tag) {
    ExifEntry* e = exif_content_get_entry(ed->ifd[ifd], tag);
    if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data && e->size >= 2)
        return exif_get_short(e->data, exif_data_get_byte_order(const_cast<ExifData*>(ed)));
    return std::nullopt;
}

} // namespace

int ReadOrientation(const jpeg_marker_struct* markers) {
    static const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Only the first matching block counts; a later block is never tried, even when the first one
    // is unusable.
    for (auto m = markers; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
            std::memcmp(m->data, kExifHeader, 6) == 0)
            return ExifOrientation(m->data, m->data_length);
    return 1;
}

bool ExifMarksAdobeRgb(const jpeg_marker_struct* markers) {
    ExifDataPtr ed = FirstExif(markers);
    if (!ed) return false;
    const std::optional<int> space = ShortOf(ed.get(), EXIF_IFD_EXIF, EXIF_TAG_COLOR_SPACE);
    // The index is text ("R03"), though some writers store it as UNDEFINED.
    std::string index;
    // Exactly three bytes are copied, so "R03" matches whether or not a terminating zero follows.
    // A shorter entry leaves the index empty.
    if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_INTEROPERABILITY],
                                              EXIF_TAG_INTEROPERABILITY_INDEX);
        e && e->data && e->size >= 3 &&
        (e->format == EXIF_FORMAT_ASCII || e->format == EXIF_FORMAT_UNDEFINED))
        index.assign(reinterpret_cast<const char*>(e->data), 3);
    // This check comes first, so "R98" wins over ColorSpace 2. For example, space 2 with "R98"
    // gives false.
    if (index == "R98") return false;
    // An empty optional compares unequal to both numbers. For example, space 0xFFFF with "R03"
    // gives true, and 0xFFFF with no index gives false.
    return space == 2 || (space == 0xFFFF && index == "R03");
}

} // namespace platform
