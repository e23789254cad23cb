#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Strict text-to-integer conversion: optional leading blanks, an optional sign
// and decimal digits, within the signed 32-bit range. Anything else (an empty
// text included) raises EConvertError "'%s' ist kein gültiger Integerwert".
std::int32_t StrToInt(const std::string& text);

} // namespace platform
