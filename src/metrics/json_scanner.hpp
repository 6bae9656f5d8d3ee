// A forward-only cursor over one JSON text: strict syntax checks and the value readers that decoding needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillfen::metrics {

// Arrays and objects may nest this deep, the outermost value counting as 1.
inline constexpr unsigned kMaxNesting = 10000;

namespace scan {

// Byte classes of the scanner, one table lookup each.
enum : std::uint8_t {
    kPlainText = 1,  // may stand raw in a string and stands for itself (ASCII, not '"', '\\', not control)
    kWhitespace = 2, // space, tab, line feed, carriage return
    kDigit = 4,
    kHexDigit = 8,
};

inline constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) {
        if (c != '"' && c != '\\') {
            table[c] |= kPlainText;
        }
    }
    for (int c : {' ', '\t', '\n', '\r'}) {
        table[c] |= kWhitespace;
    }
    for (int c = '0'; c <= '9'; ++c) {
        table[c] |= kDigit | kHexDigit;
    }
    for (int c = 'a'; c <= 'f'; ++c) {
        table[c] |= kHexDigit;
        table[c - 'a' + 'A'] |= kHexDigit;
    }
    return table;
}();

inline bool is(char c, std::uint8_t cls)
{
    return (kByteClass[static_cast<unsigned char>(c)] & cls) != 0;
}

} // namespace scan

// What a number literal holds, as far as a signed 64-bit field cares.
enum class NumberKind {
    malformed, // breaks the number grammar: a syntax failure
    integer,   // an optional minus sign and digits, within the signed 64-bit range
    other,     // well formed, but with a fraction, an exponent, or out of range
};

// Reads one JSON text from its first byte to its last. Every reader checks the
// syntax of what it passes over and returns false on a syntax failure, after
// which the scanner must not be used further. Nothing is allocated except by
// the caller's strings.
class JsonScanner {
public:
    explicit JsonScanner(std::string_view text)
        : p_(text.data()), end_(text.data() + text.size())
    {
    }

    // Skips whitespace and gives the next byte, or -1 at the end of the text.
    int next()
    {
        while (p_ != end_ && scan::is(*p_, scan::kWhitespace)) {
            ++p_;
        }
        return p_ == end_ ? -1 : static_cast<unsigned char>(*p_);
    }

    // Steps over the byte that next() gave.
    void advance() { ++p_; }

    // True when only whitespace is left.
    bool atEnd() { return next() == -1; }

    // Passes over the value that starts at the next byte, whatever it holds,
    // checking its syntax. `depth` is the number of arrays and objects that
    // are open around it. Iterative: nesting costs no native stack.
    bool skipValue(unsigned depth);

    // Passes over the literal null, true or false that starts here.
    bool skipLiteral(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // Reads the number that starts here; `value` is set when it is an integer.
    NumberKind readNumber(std::int64_t& value);

    // Reads the string that starts here and appends its decoded text to `out`.
    bool readString(std::string& out)
    {
        ++p_;
        return decodeStringRest(out);
    }

    // Reads an object member's key (starting at the next byte) and the colon
    // after it. `key` is the decoded key: a view into the text when it needed
    // no decoding, else a view of `scratch`.
    bool readMemberKey(std::string_view& key, std::string& scratch)
    {
        if (next() != '"') {
            return false;
        }
        const char* start = ++p_;
        while (p_ != end_ && scan::is(*p_, scan::kPlainText)) {
            ++p_;
        }
        if (p_ != end_ && *p_ == '"') {
            key = std::string_view(start, static_cast<std::size_t>(p_ - start));
            ++p_;
        } else {
            scratch.assign(start, static_cast<std::size_t>(p_ - start));
            if (!decodeStringRest(scratch)) {
                return false;
            }
            key = scratch;
        }
        if (next() != ':') {
            return false;
        }
        ++p_;
        return true;
    }

private:
    // Passes over the rest of a string whose opening quote is behind.
    bool skipStringRest();
    // Decodes the rest of a string whose opening quote is behind.
    bool decodeStringRest(std::string& out);
    // Decodes the escape at p_ (a backslash) into out.
    bool decodeEscape(std::string& out);
    // Reads four hexadecimal digits at p_.
    bool readHex4(unsigned& codePoint);
    // Passes over a number without keeping its value.
    bool skipNumber();

    void markOpen(unsigned depth, bool object)
    {
        const std::uint64_t bit = std::uint64_t{1} << (depth % 64);
        if (object) {
            openObjects_[depth / 64] |= bit;
        } else {
            openObjects_[depth / 64] &= ~bit;
        }
    }
    bool isObject(unsigned depth) const { return (openObjects_[depth / 64] >> (depth % 64)) & 1; }

    const char* p_;
    const char* end_;
    // One bit per nesting level opened by skipValue: set for an object, clear for an array.
    std::array<std::uint64_t, kMaxNesting / 64 + 1> openObjects_{};
};

} // namespace quillfen::metrics
