// The small text helpers that every module uses: ASCII classes and case, trimming, hexadecimal
// digits, percent-decoding, UTF-8, quoting for failure texts and the fields of dates. Nothing
// here depends on the locale: every rule is ASCII's or Unicode's.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::text {

// ASCII classes; bytes from 0x80 up belong to none.
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAlnum(char c) { return isDigit(c) || isAlpha(c); }
// The control bytes and DEL.
constexpr bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }
constexpr bool hasControl(std::string_view bytes)
{
    for (char c : bytes) {
        if (isControl(c))
            return true;
    }
    return false;
}

// The value of a hexadecimal digit (either case), -1 for any other byte.
constexpr int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
constexpr bool isHexDigit(char c) { return hexValue(c) >= 0; }

// The digits of a hexadecimal number, written in lower or upper case.
inline constexpr char lowerHexDigits[] = "0123456789abcdef";
inline constexpr char upperHexDigits[] = "0123456789ABCDEF";

// An ASCII letter in lower case; every other byte unchanged.
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowerAscii(std::string_view text);

// Whether two texts are equal when the case of ASCII letters is not regarded.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Trimming, each named by what it removes from both ends of a text:
// spaces and tabs (the optional white space of HTTP header fields);
std::string_view trimBlanks(std::string_view text);
// spaces, tabs, carriage returns and line feeds (what stays around a header line's value);
std::string_view trimBlanksAndLineEnds(std::string_view text);
// the C locale's white space: space, \t, \n, \v, \f and \r (lists in environment variables).
std::string_view trimSpace(std::string_view text);

// Whether text holds a percent escape ("%" and two hexadecimal digits) at position i.
bool isPercentEscape(std::string_view text, std::size_t i);
// Two ways of decoding percent escapes, for two kinds of input: a request path must be
// well-formed, so a "%" without two hexadecimal digits makes it unreadable (nothing); a URL part
// that was checked elsewhere keeps such a "%" as it stands.
std::optional<std::string> percentDecodeStrict(std::string_view text);
std::string percentDecodeLenient(std::string_view text);
// Appends "%XX" for a byte, in upper-case hexadecimal.
void appendPercentEscape(std::string& out, unsigned char byte);

// UTF-8. The length of the well-formed sequence of 2 to 4 bytes that starts at bytes[0] (a
// byte from 0x80 up), 0 when none does: surrogate encodings, overlong forms, code points
// above U+10FFFF and truncated sequences are not well formed. The code point, when wanted.
// Inline: the reply decoder calls it for every non-ASCII character of a name.
inline std::size_t utf8SequenceLength(std::string_view bytes, char32_t* codePoint = nullptr)
{
    if (bytes.empty())
        return 0;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80; // bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = at(i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
            return 0;
        value = (value << 6) | (b & 0x3F);
    }
    if (codePoint)
        *codePoint = value;
    return length;
}

// Appends a code point (not a surrogate, at most U+10FFFF) in UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);
// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
constexpr bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
constexpr char32_t combineSurrogates(char32_t high, char32_t low)
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Letters, marks, numbers, punctuation, symbols and the ASCII blank: the characters that quoted
// text shows as they are (Unicode 14.0.0).
bool isPrintable(char32_t codePoint);

// The text as failure lines quote it, without the double quotes around it: a double quote and
// a backslash get a backslash, the control bytes 0x07 to 0x0D are written \a \b \t \n \v \f \r,
// other control bytes, 0x7F and bytes outside well-formed UTF-8 as \x and two hexadecimal
// digits, other unprintable characters as \u and four digits (\U and eight above U+FFFF);
// printable characters stand as they are.
std::string quoted(std::string_view text);
// The quoted text inside its double quotes, as a failure line shows a text that it names.
std::string doubleQuoted(std::string_view text);

// English abbreviations of a month (tm_mon, 0 to 11) and a weekday (tm_wday, 0 is Sunday);
// "???" out of range.
std::string_view monthAbbreviation(int month);
std::string_view weekdayAbbreviation(int weekday);
// Appends the last two decimal digits of a value from 0 up; `padding` stands for the tens
// digit of a value below 10.
void appendTwoDigits(std::string& out, int value, char padding = '0');
// A moment broken down in the host's local time and in UTC.
std::tm localTime(std::time_t moment);
std::tm utcTime(std::time_t moment);
// Appends the time of day of a broken-down moment as "hh:mm:ss", 24-hour clock, two digits each.
void appendClockTime(std::string& out, const std::tm& moment);

} // namespace quillfen::text
