// Per-cent escapes of URL parts: checking, decoding, and encoding what may not stand unescaped.
#include "broker/percent.hpp"

namespace quillfen::broker {
namespace {

// Returns -1 for anything but a hex digit. Both cases are accepted, so "%2f" and "%2F" decode
// alike.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool escapeAt(std::string_view text, std::size_t i)
{
    // Both digits must lie inside text. For "a%4" at i = 1, i + 2 = 3 is not below the size 3, so
    // there is no escape.
    return text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0;
}

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

bool isSubDelimiter(char c)
{
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// Whether c may stand unescaped in the part (a "%" is judged separately).
bool standsUnescaped(char c, UrlPart part)
{
    // Unreserved and sub-delimiter characters stand in every part. A user name allows nothing
    // more, so ':' and '@' in one are escaped.
    if (isUnreserved(c) || isSubDelimiter(c))
        return true;
    switch (part) {
    case UrlPart::path:
        return c == ':' || c == '@' || c == '/';
    case UrlPart::fragment:
        return c == ':' || c == '@' || c == '/' || c == '?';
    case UrlPart::userName:
        return false;
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

} // namespace

std::optional<std::string_view> firstInvalidEscape(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && !escapeAt(text, i))
            return text.substr(i, 3);
    }
    return std::nullopt;
}

std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (escapeAt(text, i)) {
            // Example: "%41" gives 4*16+1 = 65, 'A'. The index then skips the two digits.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            // A '%' that starts no valid escape, as in "100%", is copied unchanged.
            out += text[i];
        }
    }
    return out;
}

std::string encodeUnsafe(std::string_view text, UrlPart part)
{
    constexpr char upperHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' is kept only when it starts a valid escape and is never judged by standsUnescaped.
        // So "50%" becomes "50%25", while "%20" stays.
        if ((c == '%' && escapeAt(text, i)) || (c != '%' && standsUnescaped(c, part))) {
            out += c;
            continue;
        }
        // Each byte is encoded on its own from its unsigned value. A blank, 0x20, gives
        // upperHex[2] and upperHex[0], "%20".
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += upperHex[byte >> 4];
        out += upperHex[byte & 0xF];
    }
    return out;
}

} // namespace quillfen::broker
