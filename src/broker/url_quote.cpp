// Quoting of arbitrary bytes for failure texts: escapes for what cannot be shown.
#include "broker/printable.hpp"
#include "broker/url.hpp"

#include <cstdint>

namespace quillfen::broker {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, std::uint32_t value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hexDigits[(value >> shift) & 0xF];
}

// Length of the well-formed UTF-8 sequence at the start of bytes (2 to 4) and
// its code point; 0 when the first byte does not start one (overlong forms,
// surrogates, code points above U+10FFFF and truncated sequences included).
int decodeMultiByte(std::string_view bytes, char32_t& codePoint)
{
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < static_cast<std::size_t>(length))
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char b = at(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return 0;
        codePoint = (codePoint << 6) | (b & 0x3F);
    }
    return length;
}

// The escape of an ASCII byte, or nullptr when it stands as it is.
const char* asciiEscape(unsigned char byte)
{
    switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case 0x07: return "\\a";
    case 0x08: return "\\b";
    case 0x09: return "\\t";
    case 0x0A: return "\\n";
    case 0x0B: return "\\v";
    case 0x0C: return "\\f";
    case 0x0D: return "\\r";
    default: return nullptr;
    }
}

} // namespace

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (const char* escape = asciiEscape(byte)) {
                out += escape;
            } else if (byte < 0x20 || byte == 0x7F) {
                out += "\\x";
                appendHex(out, byte, 2);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const int length = decodeMultiByte(text.substr(i), codePoint);
        if (length == 0) {
            out += "\\x";
            appendHex(out, byte, 2);
            ++i;
            continue;
        }
        if (isPrintable(codePoint)) {
            out.append(text.substr(i, length));
        } else if (codePoint <= 0xFFFF) {
            out += "\\u";
            appendHex(out, codePoint, 4);
        } else {
            out += "\\U";
            appendHex(out, codePoint, 8);
        }
        i += length;
    }
    return out;
}

} // namespace quillfen::broker
