/*
 * Converts text to a signed 32-bit integer digit by digit in 64-bit arithmetic, raising
 * EConvertError for anything outside the accepted form.
 */
#include "StrToInt.h"

#include "Errors.h"

namespace platform {

std::int32_t StrToInt(const std::string& text) {
    auto fail = [&]() -> EConvertError {
        return EConvertError("'" + text + "' ist kein gültiger Integerwert");
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) throw fail();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') throw fail();
        value = value * 10 + (c - '0');
        // Checked after each digit and allowed one past INT32_MAX so that -2147483648 passes,
        // which also keeps long digit runs from overflowing the 64-bit value.
        if (value > std::int64_t{INT32_MAX} + 1) throw fail();
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) throw fail();
    return static_cast<std::int32_t>(value);
}

} // namespace platform
