/*
 * Turns a bitmap into packed RGB rows and encodes such rows with libjpeg under fixed settings, so
 * the tests can compare the converter's output with it byte for byte.
 */
#include "ConvertTestUtil.h"

#include "JpegTestUtil.h"

#include <cstdio>
#include <jpeglib.h>

namespace converttest {

std::vector<std::uint8_t> RgbPixels(const platform::TBitmap& bitmap) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(bitmap.Width()) * bitmap.Height() * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = &rgb[static_cast<std::size_t>(y) * bitmap.Width() * 3];
        bitmap.ReadRowBGR(y, row);
        // ReadRowBGR fills blue, green, red, so swapping each pixel's first and third byte gives
        // red, green, blue.
        for (int x = 0; x < bitmap.Width(); ++x)
            std::swap(row[3 * x], row[3 * x + 2]);
    }
    return rgb;
}

std::vector<std::uint8_t> ReferenceJpeg(int width, int height,
                                        const std::vector<std::uint8_t>& rgb) {
    return testsupport::CompressJpeg(width, height, 3, JCS_RGB, rgb, [](jpeg_compress_struct& c) {
        c.dct_method = JDCT_FLOAT;
        // TRUE limits the quantization tables to baseline values.
        jpeg_set_quality(&c, 90, TRUE);
    });
}

} // namespace converttest
