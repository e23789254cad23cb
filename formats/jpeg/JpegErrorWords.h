// The JPEG library's message numbers in words, beside the other libjpeg code
// (it needs the library's own list of codes).
#pragma once

#include <string>

namespace platform {

// A short German cause for a JPEG library message code ("keine JPEG-Datei"
// for 53); "" for codes users rarely meet.
std::string JpegErrorWords(int code);

} // namespace platform
