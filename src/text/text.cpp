// The small text helpers that every module uses.
#include "text/text.hpp"

#include <array>
#include <cstdint>

namespace quillfen::text {
namespace {

// Indexed from 0 for January, as std::tm's tm_mon counts; monthAbbreviation checks the index
// before using it.
constexpr std::array<std::string_view, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed from 0 for Sunday, as std::tm's tm_wday counts.
constexpr std::array<std::string_view, 7> weekdayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// What both abbreviation lookups return for an index out of range, such as month 12 or -1.
constexpr std::string_view unknownName = "???";

// Strips from both ends each char that `remove` accepts. Only the view shrinks, so the result
// points into the caller's text, and text made only of such chars ends up empty.
template <class Predicate>
std::string_view trimmed(std::string_view text, Predicate remove)
{
    while (!text.empty() && remove(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && remove(text.back()))
        text.remove_suffix(1);
    return text;
}

// Appends the low `digits` hex digits of value, most significant first: 0x1F with 2 digits shifts
// by 4 and then by 0, giving 1 and then f. Bits above those digits are dropped, and 0 digits
// appends nothing.
void appendHex(std::string& out, std::uint32_t value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += lowerHexDigits[(value >> shift) & 0xF];
}

// The escape of an ASCII byte in quoted text, or nullptr when it stands as it is.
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

// Copies the whole text first, then lowers each byte in place through the char overload.
std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = lowerAscii(c);
    return out;
}

// Unequal sizes fail before any byte is compared; equal sizes are compared byte by byte after
// lowering.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string_view trimBlanks(std::string_view text)
{
    return trimmed(text, [](char c) { return c == ' ' || c == '\t'; });
}

std::string_view trimBlanksAndLineEnds(std::string_view text)
{
    return trimmed(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Unlike trimBlanks, this also strips \n, \v, \f and \r, the bytes from '\t' to '\r'.
std::string_view trimSpace(std::string_view text)
{
    return trimmed(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Needs two hex digits after the '%': in "%4", i is 0 and 0 + 2 < 2 fails, so an escape cut short
// at the end is not one.
bool isPercentEscape(std::string_view text, std::size_t i)
{
    return i + 2 < text.size() && text[i] == '%' && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]);
}

// Any '%' that starts no full escape fails the whole decode: "a%2Fb" gives "a/b", while "a%zz"
// gives nullopt.
std::optional<std::string> percentDecodeStrict(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (!isPercentEscape(text, i))
            return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

// Same decoding, except that a '%' starting no escape is kept as it is, so "100%" stays "100%".
std::string percentDecodeLenient(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isPercentEscape(text, i)) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Always adds three chars: the '%', then the high and low nibbles looked up in upperHexDigits.
void appendPercentEscape(std::string& out, unsigned char byte)
{
    out += '%';
    out += upperHexDigits[byte >> 4];
    out += upperHexDigits[byte & 0xF];
}

// Picks 1 to 4 bytes by the code point's range: 0xE9 is below 0x800, so it gives 0xC3 (0xC0 | 3)
// and then 0xA9 (0x80 | 0x29).
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else if (cp < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
    }
}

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
            } else if (isControl(text[i])) {
                out += "\\x";
                appendHex(out, byte, 2);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = utf8SequenceLength(text.substr(i), &codePoint);
        // A byte that starts no sequence is shown alone and the scan moves on by one byte, so each
        // following byte is judged afresh.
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

std::string doubleQuoted(std::string_view text)
{
    std::string out = "\"";
    out += quoted(text);
    out += '"';
    return out;
}

std::string_view monthAbbreviation(int month)
{
    return month >= 0 && month < 12 ? monthNames[static_cast<std::size_t>(month)] : unknownName;
}

std::string_view weekdayAbbreviation(int weekday)
{
    return weekday >= 0 && weekday < 7 ? weekdayNames[static_cast<std::size_t>(weekday)] : unknownName;
}

// Writes the tens digit, or `padding` below 10, and then the units digit: 7 with '0' gives "07",
// and 123 gives "23" because the tens are taken mod 10.
void appendTwoDigits(std::string& out, int value, char padding)
{
    out.push_back(value >= 10 ? static_cast<char>('0' + value / 10 % 10) : padding);
    out.push_back(static_cast<char>('0' + value % 10));
}

std::tm localTime(std::time_t moment)
{
    // Zeroed first, so every field starts with a defined value; the _r form fills this local
    // rather than a shared static.
    std::tm broken{};
    localtime_r(&moment, &broken);
    return broken;
}

std::tm utcTime(std::time_t moment)
{
    std::tm broken{};
    gmtime_r(&moment, &broken);
    return broken;
}

// Writes hours, minutes and seconds, each through appendTwoDigits with its default padding, joined
// by colons.
void appendClockTime(std::string& out, const std::tm& moment)
{
    appendTwoDigits(out, moment.tm_hour);
    out.push_back(':');
    appendTwoDigits(out, moment.tm_min);
    out.push_back(':');
    appendTwoDigits(out, moment.tm_sec);
}

} // namespace quillfen::text
