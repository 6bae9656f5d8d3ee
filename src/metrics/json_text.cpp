// Decoding a JSON string into well-formed UTF-8 text.
#include "metrics/json_syntax.hpp"
#include "metrics/utf8.hpp"

namespace quillfen::metrics::json {

namespace {

// Decodes the escape whose backslash is behind p.
bool decodeEscape(const char*& p, const char* end, std::string& out)
{
    // p sits just after the backslash, so a backslash that ends the text fails.
    if (p == end) {
        return false;
    }
    switch (*p++) {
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
    if (!readHex4(p, end, codePoint)) {
        return false;
    }
    if (utf8::isHighSurrogate(codePoint)) {
        // Only an escape that completes the pair right away is taken with it;
        // anything else is decoded on its own afterwards.
        const char* next = p;
        unsigned low = 0;
        // The following escape is tried through the copy next, and p moves only when it is a low
        // surrogate. Otherwise the caller's loop decodes that escape on its own, and the high half
        // becomes U+FFFD.
        if (end - next >= 6 && next[0] == '\\' && next[1] == 'u' && (next += 2, readHex4(next, end, low)) &&
            utf8::isLowSurrogate(low)) {
            p = next;
            utf8::append(out, utf8::combineSurrogates(codePoint, low));
        } else {
            utf8::appendReplacement(out);
        }
    } else if (utf8::isLowSurrogate(codePoint)) {
        utf8::appendReplacement(out);
    } else {
        utf8::append(out, codePoint);
    }
    return true;
}

} // namespace

// Gives nullptr for an unterminated string, a bad escape or a raw control byte, with the partial
// text left in out. findRunEnd<true> also stops at bytes from 0x80 up, so each sequence is
// checked: a well-formed one is copied whole, and a byte that starts none becomes U+FFFD.
const char* decodeStringRest(const char* p, const char* end, std::string& out)
{
    for (;;) {
        const char* run = p;
        p = findRunEnd<true>(p, end);
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) {
            return nullptr;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            return p + 1;
        }
        if (c == '\\') {
            ++p;
            if (!decodeEscape(p, end, out)) {
                return nullptr;
            }
        } else if (c < 0x20) {
            return nullptr;
        } else if (const std::size_t length = utf8::wellFormedLength(p, end); length != 0) {
            out.append(p, length);
            p += length;
        } else {
            utf8::appendReplacement(out);
            ++p;
        }
    }
}

} // namespace quillfen::metrics::json
