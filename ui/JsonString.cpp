#include "ui/JsonString.h"

#include <cstddef>
#include <cstdint>

namespace {

// How many continuation bytes follow a UTF-8 lead byte, and the range the first of
// them must lie in (the others lie in 80..BF): no overlong forms, no surrogates,
// nothing above U+10FFFF. 0 for a byte that cannot start a sequence.
int Continuations(uint8_t lead, uint8_t& low, uint8_t& high)
{
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 1;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 3;
    return 0;
}

const char* ShortEscape(char c)
{
    switch (c) {
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    default:
        return nullptr;
    }
}

}  // namespace

std::string JsonQuoted(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t byte = uint8_t(text[i]);
        if (byte < 0x80) {
            // The short escapes where JSON has one, \u00xx for the other controls.
            const char* const shortEscape = ShortEscape(char(byte));
            if (shortEscape != nullptr) {
                quoted += shortEscape;
            } else if (byte < 0x20) {
                quoted += "\\u00";
                quoted += kHex[byte >> 4];
                quoted += kHex[byte & 0xF];
            } else {
                quoted += char(byte);
            }
            ++i;
            continue;
        }
        uint8_t low = 0;
        uint8_t high = 0;
        const int follow = Continuations(byte, low, high);
        int good = 0;  // continuation bytes that fit
        while (good < follow && i + 1 + size_t(good) < text.size()) {
            const uint8_t next = uint8_t(text[i + 1 + size_t(good)]);
            if (next < low || next > high)
                break;
            low = 0x80;
            high = 0xBF;
            ++good;
        }
        if (follow > 0 && good == follow) {
            quoted.append(text, i, size_t(follow) + 1);
        } else {
            // An ill-formed sequence so far (or a byte that starts none) becomes one
            // U+FFFD; the byte that broke a sequence is read again as what follows.
            quoted += "\xEF\xBF\xBD";
        }
        i += size_t(good) + 1;
    }
    quoted += '"';
    return quoted;
}
