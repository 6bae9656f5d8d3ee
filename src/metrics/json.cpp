// The JSON scanner: decoding a JSON string into well-formed UTF-8 text.
#include "metrics/json.hpp"

namespace quillfen::metrics::json {

namespace {

// Decodes the escape whose backslash is behind p and appends what it stands for.
bool decodeEscape(const char*& p, const char* end, std::string& out)
{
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
    char32_t codePoint = 0;
    if (!readHex4(p, end, codePoint)) {
        return false;
    }
    if (text::isHighSurrogate(codePoint)) {
        // Only an escape that completes the pair right away is taken with it;
        // anything else is decoded on its own afterwards.
        const char* next = p;
        char32_t low = 0;
        if (end - next >= 6 && next[0] == '\\' && next[1] == 'u' && (next += 2, readHex4(next, end, low)) &&
            text::isLowSurrogate(low)) {
            p = next;
            text::appendUtf8(out, text::combineSurrogates(codePoint, low));
        } else {
            out += text::replacementCharacter;
        }
    } else if (text::isLowSurrogate(codePoint)) {
        out += text::replacementCharacter;
    } else {
        text::appendUtf8(out, codePoint);
    }
    return true;
}

} // namespace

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
        } else if (const std::size_t length = text::utf8SequenceLength({p, static_cast<std::size_t>(end - p)});
                   length != 0) {
            // A well-formed sequence of 2 to 4 bytes is copied as it stands.
            out.append(p, length);
            p += length;
        } else {
            out += text::replacementCharacter;
            ++p;
        }
    }
}

} // namespace quillfen::metrics::json
