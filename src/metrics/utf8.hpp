// UTF-8 for string decoding: well-formed sequences, encoding, surrogates, the replacement character.
#pragma once

#include <cstddef>
#include <string>

namespace quillfen::metrics::utf8 {

inline bool isHighSurrogate(unsigned cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
inline bool isLowSurrogate(unsigned cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }
inline unsigned combineSurrogates(unsigned high, unsigned low)
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// U+FFFD REPLACEMENT CHARACTER.
inline void appendReplacement(std::string& out)
{
    out.append("\xEF\xBF\xBD", 3);
}

// Appends a code point (not a surrogate, at most U+10FFFF) in UTF-8.
inline void append(std::string& out, unsigned cp)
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

// The length of the well-formed UTF-8 sequence at p (2 to 4 bytes; p holds a
// byte from 0x80 up), or 0 when the byte at p starts none. Surrogate
// encodings, overlong forms and code points above U+10FFFF are not well formed.
inline std::size_t wellFormedLength(const char* p, const char* end)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    const auto available = static_cast<std::size_t>(end - p);
    const unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80; // bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (available < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace quillfen::metrics::utf8
