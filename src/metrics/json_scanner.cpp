// The scanner's syntax checks, skipping, number reading and string decoding.
#include "metrics/json_scanner.hpp"

#include "metrics/utf8.hpp"

#include <limits>

namespace quillfen::metrics {

namespace {

// The letters allowed after a backslash in a JSON string. For 'u' the caller must still check the
// four hexadecimal digits.
bool isEscapeLetter(char c)
{
    switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': case 'u':
        return true;
    default:
        return false;
    }
}

} // namespace

// Walks nested values with a loop instead of recursion. Each opening bracket raises depth and
// records its kind in openObjects_. After each value, the inner loop returns once depth is back to
// base, takes a comma (and, in an object, the next key and colon), or closes the innermost
// container. Example: with depth 0 and the text [1,{"a":2}], depth goes 1, 2, 1, 0, and the call
// returns true with the cursor after the last bracket.
bool JsonScanner::skipValue(unsigned depth)
{
    const unsigned base = depth;
    for (;;) {
        // A value starts here.
        switch (next()) {
        case '{':
            // Depth counts the container being opened, so a call with depth 0 accepts at most
            // kMaxNesting levels.
            if (++depth > kMaxNesting) {
                return false;
            }
            // The kind is recorded before any member is read: the closing loop needs it to pick
            // '}' or ']' and to know whether a key follows a comma.
            markOpen(depth, true);
            ++p_;
            if (next() == '}') {
                ++p_;
                --depth;
                break;
            }
            // The first member needs a string key and a colon. The comma operator steps over the
            // opening quote before the key is skipped, and continue sends the member's value to
            // the top of the loop.
            if (next() != '"' || (++p_, !skipStringRest()) || next() != ':') {
                return false;
            }
            ++p_;
            continue;
        case '[':
            if (++depth > kMaxNesting) {
                return false;
            }
            markOpen(depth, false);
            ++p_;
            if (next() == ']') {
                ++p_;
                --depth;
                break;
            }
            continue;
        case '"':
            ++p_;
            if (!skipStringRest()) {
                return false;
            }
            break;
        case 't':
            if (!skipLiteral("true")) {
                return false;
            }
            break;
        case 'f':
            if (!skipLiteral("false")) {
                return false;
            }
            break;
        case 'n':
            if (!skipLiteral("null")) {
                return false;
            }
            break;
        // Any other byte, including -1 at the end of the text, goes to skipNumber. It rejects
        // anything that does not start with a minus sign or a digit.
        default:
            if (!skipNumber()) {
                return false;
            }
            break;
        }
        // A value has ended: close what ends with it, or go on to the next element or member.
        for (;;) {
            // A scalar read at the starting depth returns here at once. A container returns only
            // once its own closing bracket has brought depth back to base.
            if (depth == base) {
                return true;
            }
            const int c = next();
            if (c == ',') {
                ++p_;
                // In an object a key and colon must follow the comma before the next value. A
                // trailing comma fails when the next value is read, since '}' fails the key check
                // and ']' reaches skipNumber.
                if (isObject(depth)) {
                    if (next() != '"' || (++p_, !skipStringRest()) || next() != ':') {
                        return false;
                    }
                    ++p_;
                }
                break;
            }
            // Anything but a comma must be the bracket that matches the innermost container.
            // Closing lowers depth and loops, so several containers can close in a row.
            if (c != (isObject(depth) ? '}' : ']')) {
                return false;
            }
            ++p_;
            --depth;
        }
    }
}

// Checks syntax only. The fast loop passes four bytes at a time while none is a quote, a backslash
// or a control byte. The byte that stops it is then examined on its own.
bool JsonScanner::skipStringRest()
{
    for (;;) {
        // Bytes from 0x80 up pass unchecked here; decoding repairs them where text is kept.
        while (end_ - p_ >= 4 && static_cast<unsigned char>(p_[0]) >= 0x20 && p_[0] != '"' && p_[0] != '\\' &&
               static_cast<unsigned char>(p_[1]) >= 0x20 && p_[1] != '"' && p_[1] != '\\' &&
               static_cast<unsigned char>(p_[2]) >= 0x20 && p_[2] != '"' && p_[2] != '\\' &&
               static_cast<unsigned char>(p_[3]) >= 0x20 && p_[3] != '"' && p_[3] != '\\') {
            p_ += 4;
        }
        // Reaching the end before the closing quote is an unterminated string.
        if (p_ == end_) {
            return false;
        }
        const char c = *p_++;
        if (c == '"') {
            return true;
        }
        if (c == '\\') {
            if (p_ == end_ || !isEscapeLetter(*p_)) {
                return false;
            }
            if (*p_++ == 'u') {
                unsigned ignored = 0;
                if (!readHex4(ignored)) {
                    return false;
                }
            }
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
}

// Leaves p_ unmoved on failure. (c | 0x20) lowers an uppercase letter, so "00E9" and "00e9" both
// give 0xE9.
bool JsonScanner::readHex4(unsigned& codePoint)
{
    if (end_ - p_ < 4) {
        return false;
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p_[i];
        if (!scan::is(c, scan::kHexDigit)) {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    p_ += 4;
    codePoint = value;
    return true;
}

// Called with p_ on the backslash; decodeStringRest does not step over it.
bool JsonScanner::decodeEscape(std::string& out)
{
    ++p_; // the backslash
    if (p_ == end_) {
        return false;
    }
    switch (*p_++) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
    }
    unsigned codePoint = 0;
    if (!readHex4(codePoint)) {
        return false;
    }
    if (utf8::isHighSurrogate(codePoint)) {
        // Only an escape that completes the pair right away is taken with it.
        unsigned low = 0;
        // p_ += 2 may already have moved the cursor when the second escape is not a low surrogate.
        // Restoring afterHigh lets that escape be decoded on its own next, while the high half
        // becomes U+FFFD.
        const char* afterHigh = p_;
        if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && (p_ += 2, readHex4(low)) &&
            utf8::isLowSurrogate(low)) {
            utf8::append(out, utf8::combineSurrogates(codePoint, low));
            return true;
        }
        p_ = afterHigh;
        utf8::appendReplacement(out);
        return true;
    }
    // A low surrogate without a high one before it also becomes U+FFFD.
    if (utf8::isLowSurrogate(codePoint)) {
        utf8::appendReplacement(out);
        return true;
    }
    utf8::append(out, codePoint);
    return true;
}

// Plain ASCII runs are copied with one append each. At a byte from 0x80 up, a well-formed sequence
// is copied whole. A byte that starts none becomes one U+FFFD, and decoding resumes at the
// following byte.
bool JsonScanner::decodeStringRest(std::string& out)
{
    for (;;) {
        const char* run = p_;
        while (p_ != end_ && scan::is(*p_, scan::kPlainText)) {
            ++p_;
        }
        out.append(run, static_cast<std::size_t>(p_ - run));
        if (p_ == end_) {
            // An unterminated string fails, with the text decoded so far left in out.
            return false;
        }
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            return true;
        }
        if (c == '\\') {
            if (!decodeEscape(out)) {
                return false;
            }
        } else if (c < 0x20) {
            return false;
        } else {
            const std::size_t length = utf8::wellFormedLength(p_, end_);
            if (length == 0) {
                utf8::appendReplacement(out);
                ++p_;
            } else {
                out.append(p_, length);
                p_ += length;
            }
        }
    }
}

bool JsonScanner::skipNumber()
{
    std::int64_t ignored = 0;
    // The same grammar as readNumber: a fraction, an exponent or an out-of-range integer all count
    // as success here.
    return readNumber(ignored) != NumberKind::malformed;
}

NumberKind JsonScanner::readNumber(std::int64_t& value)
{
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) {
        ++p_;
    }
    if (p_ == end_ || !scan::is(*p_, scan::kDigit)) {
        return NumberKind::malformed;
    }
    // Magnitude in unsigned arithmetic; the limit is one more for a negative value.
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The magnitude may reach 9223372036854775808 only when negative. So -9223372036854775808 is
    // an integer, while 9223372036854775808 is other.
    const std::uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
    std::uint64_t magnitude = 0;
    bool inRange = true;
    // A leading 0 ends the integer part, so for "01" the cursor stops before the 1 and the caller
    // must reject it.
    if (*p_ == '0') {
        ++p_;
    } else {
        while (p_ != end_ && scan::is(*p_, scan::kDigit)) {
            const auto digit = static_cast<std::uint64_t>(*p_ - '0');
            // This is magnitude * 10 + digit <= limit without overflow. For limit
            // 9223372036854775807 and magnitude 922337203685477580, digit 7 fits while digit 8
            // does not. Later digits are still consumed.
            if (magnitude > (limit - digit) / 10) {
                inRange = false;
            } else {
                magnitude = magnitude * 10 + digit;
            }
            ++p_;
        }
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
        integer = false;
        ++p_;
        // A fraction needs a digit after the point, so "1." is malformed.
        if (p_ == end_ || !scan::is(*p_, scan::kDigit)) {
            return NumberKind::malformed;
        }
        while (p_ != end_ && scan::is(*p_, scan::kDigit)) {
            ++p_;
        }
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        integer = false;
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
            ++p_;
        }
        // An exponent needs a digit after its optional sign, so "1e" and "1e+" are malformed.
        if (p_ == end_ || !scan::is(*p_, scan::kDigit)) {
            return NumberKind::malformed;
        }
        while (p_ != end_ && scan::is(*p_, scan::kDigit)) {
            ++p_;
        }
    }
    // "1.0" and "1e2" are other even though their values are whole; value is not touched then.
    if (!integer || !inRange) {
        return NumberKind::other;
    }
    // 0 - magnitude in unsigned arithmetic, then to signed: exact also for the most negative value.
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return NumberKind::integer;
}

} // namespace quillfen::metrics
