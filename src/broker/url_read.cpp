// Reading a URL text into its parts, with the failure text of a text that cannot be read.
#include "broker/percent.hpp"
#include "broker/url.hpp"

#include <algorithm>

namespace quillfen::broker {
namespace {

constexpr std::string_view parseWord = "parse";
constexpr std::string_view controlCharacterReason = "invalid control character in URL";
constexpr std::string_view missingSchemeReason = "missing protocol scheme";
constexpr std::string_view colonInFirstSegmentReason = "first path segment in URL cannot contain colon";
constexpr std::string_view invalidEscapeReason = "invalid URL escape ";
constexpr std::string_view invalidPortReason = "invalid port ";
constexpr std::string_view afterHost = " after host";
constexpr std::string_view missingBracketReason = "missing ']' in host";

// A reason that reading failed, or nothing.
using Refusal = std::optional<std::string>;

std::string inQuotes(std::string_view text)
{
    return "\"" + broker::quoted(text) + "\"";
}

// The text with the password of a user part ("scheme://user:password@host")
// written as "***", so that a failure line never shows a secret.
std::string withPasswordMasked(std::string_view text)
{
    const auto separator = text.find("://");
    if (separator == std::string_view::npos)
        return std::string(text);
    const auto authorityStart = separator + 3;
    const auto authorityEnd = std::min(text.find_first_of("/?#", authorityStart), text.size());
    const std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(text);
    const auto colon = authority.find(':');
    if (colon == std::string_view::npos || colon > at)
        return std::string(text);
    std::string out(text.substr(0, authorityStart + colon + 1));
    out += "***";
    out += text.substr(authorityStart + at);
    return out;
}

std::string failureText(std::string_view text, std::string_view reason)
{
    std::string out(parseWord);
    out += ' ';
    out += inQuotes(withPasswordMasked(text));
    out += ": ";
    out += reason;
    return out;
}

Refusal checkEscapes(std::string_view text)
{
    if (auto bad = firstInvalidEscape(text))
        return std::string(invalidEscapeReason) + inQuotes(*bad);
    return std::nullopt;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Empty, or ":" followed by digits only.
bool isPortText(std::string_view colonPort)
{
    if (colonPort.empty())
        return true;
    return colonPort.front() == ':' && std::all_of(colonPort.begin() + 1, colonPort.end(), isDigit);
}

// Splits a leading scheme off text. A scheme is a letter followed by letters,
// digits, "+", "-" and ".", ended by ":"; any other start means no scheme, but
// a text that begins with ":" is refused.
Refusal takeScheme(std::string_view& rest, Url& url)
{
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (isLetter(c))
            continue;
        if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0)
                return std::nullopt;
            continue;
        }
        if (c == ':') {
            if (i == 0)
                return std::string(missingSchemeReason);
            url.scheme.assign(rest.substr(0, i));
            std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                [](char ch) { return isLetter(ch) ? static_cast<char>(ch | 0x20) : ch; });
            rest.remove_prefix(i + 1);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Host and port: a bracketed IPv6 literal or a name, then an optional ":" and
// digits. The host is kept as written; an empty port is dropped.
Refusal takeHost(std::string_view host, Url& url)
{
    std::string_view colonPort;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return std::string(missingBracketReason);
        colonPort = host.substr(close + 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        colonPort = host.substr(colon);
    }
    if (!isPortText(colonPort))
        return std::string(invalidPortReason) + inQuotes(colonPort) + std::string(afterHost);
    // Dropping the ":" of an empty port must not make an earlier ":" the
    // port's: "h:x:" keeps its last colon.
    if (colonPort == ":" && (host.front() == '[' || host.find(':') == host.size() - 1))
        host.remove_suffix(1);
    url.host.assign(host);
    return std::nullopt;
}

// "user[:password]@host[:port]", the user part optional and split at its
// first ":"; the last "@" ends it.
Refusal takeAuthority(std::string_view authority, Url& url)
{
    url.hasAuthority = true;
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return takeHost(authority, url);
    const std::string_view userInfo = authority.substr(0, at);
    url.hasUser = true;
    const auto colon = userInfo.find(':');
    url.rawUsername.assign(userInfo.substr(0, colon));
    url.username = percentDecode(url.rawUsername);
    if (colon != std::string_view::npos) {
        url.hasPassword = true;
        url.password = percentDecode(userInfo.substr(colon + 1));
    }
    return takeHost(authority.substr(at + 1), url);
}

// Reads the part of a URL text before its first "#".
Refusal readBeforeFragment(std::string_view rest, Url& url)
{
    if (std::any_of(rest.begin(), rest.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        }))
        return std::string(controlCharacterReason);
    if (auto refusal = takeScheme(rest, url))
        return refusal;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.hasQuery = true;
        url.rawQuery.assign(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (!rest.empty() && rest.front() != '/') {
        if (!url.scheme.empty()) {
            url.opaque.assign(rest);
            return std::nullopt;
        }
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
            return std::string(colonInFirstSegmentReason);
    }
    // Without a scheme, "///" starts a path rather than an empty host.
    if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
        const auto end = rest.find('/', 2);
        const std::string_view authority = rest.substr(2, end == std::string_view::npos ? rest.npos : end - 2);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (auto refusal = takeAuthority(authority, url))
            return refusal;
    }
    if (auto refusal = checkEscapes(rest))
        return refusal;
    url.rawPath.assign(rest);
    url.path = percentDecode(rest);
    return std::nullopt;
}

} // namespace

UrlReading readUrl(std::string_view text)
{
    const auto hash = text.find('#');
    const std::string_view beforeFragment = text.substr(0, hash);
    Url url;
    if (auto refusal = readBeforeFragment(beforeFragment, url))
        return {std::nullopt, failureText(beforeFragment, *refusal)};
    if (hash != std::string_view::npos) {
        const std::string_view fragment = text.substr(hash + 1);
        if (auto refusal = checkEscapes(fragment))
            return {std::nullopt, failureText(text, *refusal)};
        url.hasFragment = true;
        url.rawFragment.assign(fragment);
        url.fragment = percentDecode(fragment);
    }
    return {std::move(url), {}};
}

} // namespace quillfen::broker
