// Character rules for request heads: tokens, header names and values, Host, token lists.
#include "http/header_rules.hpp"

namespace quillfen::http {
namespace {

bool isAlnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

unsigned char lowerAscii(unsigned char c)
{
    // Only A to Z change; every other byte, including bytes of UTF-8 sequences, passes through
    // unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

} // namespace

bool isTokenChar(unsigned char c)
{
    if (isAlnum(c))
        return true;
    // Separators such as ( ) , / : ; = @ and space are not token characters, so "Content-Type" is
    // a token and "Content Type" fails at the space.
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(std::string_view text)
{
    // Empty text is refused, so an empty method or header name is never a token.
    if (text.empty())
        return false;
    for (char c : text)
        if (!isTokenChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool isValidHeaderValue(std::string_view value)
{
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // CR and LF are refused with the other controls, while bytes from 0x80 up pass, so values
        // with non-ASCII bytes are accepted.
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

// An empty value passes, since the loop never runs; brackets and colons are allowed so that
// "[::1]:8080" passes, while "/", "@" and space fail.
bool isValidHostValue(std::string_view value)
{
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c))
            continue;
        switch (c) {
        case '!': case '$': case '%': case '&': case '\'': case '(': case ')': case '*': case '+':
        case ',': case '-': case '.': case ':': case ';': case '=': case '[': case ']': case '_': case '~':
            continue;
        default:
            return false;
        }
    }
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Texts of different lengths never match, so the loop can compare byte by byte at equal
    // positions.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(static_cast<unsigned char>(a[i])) != lowerAscii(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Each element is trimmed of spaces and tabs and compared without case: "keep-alive, Close" names
// "close". Empty elements, as in "a,,b", are compared as empty text.
bool listHasToken(std::string_view list, std::string_view token)
{
    while (true) {
        std::size_t comma = list.find(',');
        // substr(0, npos) takes the rest of the list, so the last element is compared before the
        // loop returns false.
        if (equalsIgnoringCase(trimBlanks(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

} // namespace quillfen::http
