#include "JpegOrientation.h"

#include "picture/ExifOrientation.h"

#include <cstring>

#include <jpeglib.h>

namespace platform {

int ReadOrientation(const jpeg_marker_struct* markers) {
    static const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (auto m = markers; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 ||
            std::memcmp(m->data, kExifHeader, 6) != 0)
            continue;
        return ExifOrientation(m->data, m->data_length);
    }
    return 1;
}

} // namespace platform
