/*
 * Turns one row of CMYK samples into blue, green and red: each colour is its ink's complement
 * times black's complement, scaled back to a byte.
 */
#include "JpegCmyk.h"

namespace platform {

void CmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, int width, bool adobeInverted) {
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!adobeInverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // Plain samples are complemented first, Adobe's already are; for example y 255 and k 128
        // give (255 * 128 + 127) / 255 = 128.
        bgr[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
        bgr[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        bgr[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
    }
}

} // namespace platform
