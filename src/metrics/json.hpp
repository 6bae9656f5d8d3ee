// The JSON scanner under reply decoding: strict RFC 8259 syntax for a forward-only cursor
// (whitespace, strings, numbers, literals) and the decoding of strings into well-formed UTF-8.
// The readers move the cursor past what they read and report a syntax failure, after which the
// cursor is of no further use. Everything a reply's bytes pass through on the usual path is
// inline here: the decoder's speed depends on it.
#pragma once

#include "text/text.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillfen::metrics::json {

// Arrays and objects may nest this deep, the outermost value counting as 1.
inline constexpr unsigned kMaxNesting = 10000;

// JSON's whitespace: space, tab, line feed and carriage return, and nothing else (no form feed,
// no byte-order mark).
constexpr bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline void skipWhitespace(const char*& p, const char* end)
{
    // Replies usually come without whitespace: one comparison settles most calls.
    if (p != end && static_cast<unsigned char>(*p) > ' ') [[likely]] {
        return;
    }
    while (p != end && isWhitespace(*p)) {
        ++p;
    }
}

// The first byte from p on that ends a run inside a string: a quotation mark,
// a backslash, a control byte, and when `stopAtNonAscii` also a byte from 0x80
// up; `end` when there is none. Sixteen bytes at a time where the CPU allows.
template <bool stopAtNonAscii>
inline const char* findRunEnd(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        if constexpr (stopAtNonAscii) {
            // Signed comparison: bytes from 0x80 up count as negative, hence below 0x20.
            stops = _mm_or_si128(stops, _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
        } else {
            const __m128i highestControl = _mm_set1_epi8(0x1F);
            stops = _mm_or_si128(stops, _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes));
        }
        const int mask = _mm_movemask_epi8(stops);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || (stopAtNonAscii && c >= 0x80)) {
            break;
        }
    }
    return p;
}

// The common case first. When the string whose opening quote is behind p holds
// nothing that needs a closer look (a backslash, a control byte, and when
// `plainAscii` a byte from 0x80 up) and, when `thenColon`, a colon follows its
// closing quote at once: moves p past all that, sets `length` to the string's
// length and returns true. Otherwise (also near the end of the text, where
// sixteen bytes cannot be read at once) leaves p as it was and returns false.
template <bool plainAscii, bool thenColon>
inline bool skipPlainString(const char*& p, const char* end, std::size_t& length)
{
#if defined(__SSE2__)
    for (const char* block = p; end - block >= 16; block += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
        __m128i special = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
        if constexpr (plainAscii) {
            special = _mm_or_si128(special, _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
        } else {
            const __m128i highestControl = _mm_set1_epi8(0x1F);
            special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes));
        }
        const auto others = static_cast<unsigned>(_mm_movemask_epi8(special));
        const unsigned firstQuote = quotes & (0u - quotes);
        // Bits below the first quote (all bits when there is none): none may be special.
        if ((others & (firstQuote - 1)) != 0) {
            return false;
        }
        if (quotes == 0) {
            continue;
        }
        const auto quoteAt = static_cast<std::size_t>(__builtin_ctz(quotes));
        const char* afterQuote = block + quoteAt + 1;
        if constexpr (thenColon) {
            const auto colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))));
            if ((colons & (firstQuote << 1)) == 0 && (quoteAt != 15 || afterQuote == end || *afterQuote != ':')) {
                return false;
            }
            length = static_cast<std::size_t>(afterQuote - 1 - p);
            p = afterQuote + 1;
        } else {
            length = static_cast<std::size_t>(afterQuote - 1 - p);
            p = afterQuote;
        }
        return true;
    }
#else
    (void)p;
    (void)end;
    (void)length;
#endif
    return false;
}

// The four hexadecimal digits of a \u escape at p, as a number.
inline bool readHex4(const char*& p, const char* end, char32_t& value)
{
    if (end - p < 4) {
        return false;
    }
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = text::hexValue(p[i]);
        if (digit < 0) {
            return false;
        }
        v = v * 16 + static_cast<char32_t>(digit);
    }
    p += 4;
    value = v;
    return true;
}

// Passes over the rest of a string whose opening quote is behind p. Bytes from
// 0x80 up pass unchecked: decoding repairs them where text is kept.
inline bool skipStringRest(const char*& p, const char* end)
{
    std::size_t length = 0;
    if (skipPlainString<false, false>(p, end, length)) {
        return true;
    }
    for (;;) {
        p = findRunEnd<false>(p, end);
        if (p == end) {
            return false;
        }
        const char c = *p++;
        if (c == '"') {
            return true;
        }
        if (c != '\\' || p == end) {
            return false; // a control byte, or a backslash at the end
        }
        switch (*p++) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            break;
        case 'u': {
            char32_t ignored = 0;
            if (!readHex4(p, end, ignored)) {
                return false;
            }
            break;
        }
        default:
            return false;
        }
    }
}

// Decodes the rest of a string whose opening quote is behind p and appends its
// text to `out`: escapes resolved, surrogate pairs joined, lone surrogates and
// every byte outside well-formed UTF-8 replaced by U+FFFD. Gives the position
// after the closing quote, or null on a syntax failure. (The cursor goes by
// value here so that the caller's cursor can stay in a register.)
const char* decodeStringRest(const char* p, const char* end, std::string& out);

// What a number literal holds, as far as a signed 64-bit field cares. Not a failure kind of its
// own: a well-formed number of the wrong kind is for the caller to judge.
enum class NumberKind {
    malformed, // breaks the number grammar: a syntax failure
    integer,   // an optional minus sign and digits, within the signed 64-bit range
    other,     // well formed, but with a fraction, an exponent, or out of range
};

// Reads the number at p; `value` is set when it is an integer.
inline NumberKind readNumber(const char*& p, const char* end, std::int64_t& value)
{
    const bool negative = p != end && *p == '-';
    if (negative) {
        ++p;
    }
    if (p == end || !text::isDigit(*p)) {
        return NumberKind::malformed;
    }
    // Up to 19 digits fit an unsigned 64-bit magnitude; more are out of range anyway.
    std::uint64_t magnitude = 0;
    const char* first = p;
    if (*p == '0') {
        ++p;
    } else {
        while (p != end && text::isDigit(*p)) {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
            ++p;
        }
    }
    const auto digits = static_cast<std::size_t>(p - first);
    bool integer = true;
    if (p != end && *p == '.') {
        integer = false;
        ++p;
        if (p == end || !text::isDigit(*p)) {
            return NumberKind::malformed;
        }
        while (p != end && text::isDigit(*p)) {
            ++p;
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        integer = false;
        ++p;
        if (p != end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (p == end || !text::isDigit(*p)) {
            return NumberKind::malformed;
        }
        while (p != end && text::isDigit(*p)) {
            ++p;
        }
    }
    constexpr auto kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!integer || digits > 19 || magnitude > (negative ? kMaxPositive + 1 : kMaxPositive)) {
        return NumberKind::other;
    }
    // 0 - magnitude in unsigned arithmetic: exact also for the most negative value.
    value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return NumberKind::integer;
}

// Passes over the literal `word` (null, true or false) at p.
inline bool skipLiteral(const char*& p, const char* end, std::string_view word)
{
    if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) {
        return false;
    }
    p += word.size();
    return true;
}

} // namespace quillfen::metrics::json
