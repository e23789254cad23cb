/*
 * Reads the orientation tag from a block that starts with the EXIF header, using libexif with its
 * specification fixes turned off. A body without the header, or one longer than an unsigned int
 * can hold, gives 1. The tag counts only as a SHORT in IFD0, read in the block's byte order, and
 * any value outside 1 to 8 also gives 1.
 */
#include "ExifOrientation.h"

#include <cstring>

#include <libexif/exif-data.h>

namespace platform {

int ExifOrientation(const std::uint8_t* body, std::size_t size) {
    static const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!body || size < 6 || std::memcmp(body, kExifHeader, 6) != 0 ||
        size > 0xFFFFFFFFu)
        return 1;
    ExifData* ed = exif_data_new();
    if (!ed) return 1;
    // Read as stored: libexif would otherwise add or fix entries.
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(ed, body, static_cast<unsigned int>(size));
    int value = 1;
    ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data && e->size >= 2)
        value = exif_get_short(e->data, exif_data_get_byte_order(ed));
    exif_data_unref(ed);
    return value >= 1 && value <= 8 ? value : 1;
}

} // namespace platform
