// The request target of a request line: its decoded path and its raw query.
#include "http/request_target.hpp"

#include "http/header_rules.hpp"

namespace quillfen::http {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Turns each "%" plus two hex digits into one byte and copies every other byte; a "%" with fewer
// than two characters after it, or a non-hex digit, fails the whole text. Example: "/a%20b" gives
// "/a b", while "/a%2" fails because i + 2 reaches the size.
std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

bool hasControlByte(std::string_view text)
{
    for (char ch : text) {
        // The cast to unsigned char keeps bytes of 0x80 and up from reading as negative, so only
        // bytes below 0x20 and DEL count.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Length of a URL scheme followed by ":" at the start of text, or 0.
std::size_t schemeLength(std::string_view text)
{
    if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
        return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':')
            return i;
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '-' || c == '.';
        if (!allowed)
            return 0;
    }
    return 0;
}

bool isDigits(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// An authority: optional user information before "@", a host (a bracketed
// IPv6 literal or a name) and an optional ":port" of digits.
bool isValidAuthority(std::string_view authority)
{
    // rfind takes the last "@", so user information that itself holds "@" is dropped whole.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // Inside brackets only token characters and ":" are allowed; any text after "]" must be empty
    // or start with the port's colon.
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
        }
        for (char c : host)
            if (!(isTokenChar(static_cast<unsigned char>(c)) || c == ':'))
                return false;
    } else {
        // The last colon splits off the port: "example.com:443" gives host "example.com" and port
        // "443".
        if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (host.find_first_of("[]:") != std::string_view::npos || !isValidHostValue(host))
            return false;
    }
    // isDigits accepts an empty text, so a missing port or a bare trailing ":" passes.
    return isDigits(port);
}

} // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view method, std::string_view target)
{
    if (target.empty() || hasControlByte(target))
        return std::nullopt;
    if (target == "*")
        return RequestTarget{"*", ""};

    // Holds the rewritten CONNECT target; target then views it, so it must live until parsing
    // ends.
    std::string authorityForm;
    if (method == "CONNECT" && target.front() != '/') {
        authorityForm = "http://";
        authorityForm.append(target);
        target = authorityForm;
    }

    std::size_t scheme = target.front() == '/' ? 0 : schemeLength(target);
    if (target.front() != '/' && scheme == 0)
        return std::nullopt;
    std::string_view rest = scheme ? target.substr(scheme + 1) : target;

    RequestTarget out;
    if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        out.rawQuery = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (scheme) {
        if (rest.empty() || rest.front() != '/')
            return out; // opaque form: no path
        if (rest.substr(0, 2) == "//") {
            std::string_view authority = rest.substr(2);
            std::size_t slash = authority.find('/');
            // With no slash after the authority the path is empty; otherwise it starts at that
            // slash and the authority ends just before it.
            rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
            if (!isValidAuthority(authority.substr(0, slash)))
                return std::nullopt;
        }
    }
    auto path = percentDecode(rest);
    if (!path)
        return std::nullopt;
    out.path = std::move(*path);
    return out;
}

} // namespace quillfen::http
