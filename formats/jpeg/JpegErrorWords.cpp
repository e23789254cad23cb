/*
 * Turns a libjpeg message code from jerror.h into a short German cause for users. Codes for a
 * malformed stream share the one phrase "beschädigte Daten". Any code not listed gives the empty
 * string, so a caller can tell that no phrase exists.
 */
#include "JpegErrorWords.h"

#include <cstdio>
#include <jpeglib.h>

#include <jerror.h>

namespace platform {

std::string JpegErrorWords(int code) {
    switch (code) {
    case JERR_NO_SOI:
        return "keine JPEG-Datei";
    case JERR_INPUT_EMPTY:
        return "leere Datei";
    case JERR_INPUT_EOF:
        return "Datei vorzeitig zu Ende";
    case JERR_IMAGE_TOO_BIG:
        return "Bild zu groß für JPEG, höchstens 65500 Pixel je Seite";
    case JERR_OUT_OF_MEMORY:
        return "zu wenig Arbeitsspeicher";
    // Two codes for a kind of JPEG this program cannot decode share one phrase.
    case JERR_BAD_PRECISION:
    case JERR_SOF_UNSUPPORTED:
        return "nicht unterstützte JPEG-Art";
    case JERR_BAD_COMPONENT_ID:
    case JERR_BAD_DCT_COEF:
    case JERR_BAD_HUFF_TABLE:
    case JERR_BAD_LENGTH:
    case JERR_BAD_PROGRESSION:
    case JERR_BAD_SAMPLING:
    case JERR_DAC_INDEX:
    case JERR_DAC_VALUE:
    case JERR_DHT_INDEX:
    case JERR_DQT_INDEX:
    case JERR_EMPTY_IMAGE:
    case JERR_EOI_EXPECTED:
    case JERR_HUFF_CLEN_OVERFLOW:
    case JERR_HUFF_MISSING_CODE:
    case JERR_NO_HUFF_TABLE:
    case JERR_NO_IMAGE:
    case JERR_NO_QUANT_TABLE:
    case JERR_SOF_DUPLICATE:
    case JERR_SOF_NO_SOS:
    case JERR_SOI_DUPLICATE:
    case JERR_SOS_NO_SOF:
    case JERR_UNKNOWN_MARKER:
        return "beschädigte Daten";
    // An empty result means no phrase exists; the caller decides what to show instead.
    default:
        return "";
    }
}

} // namespace platform
