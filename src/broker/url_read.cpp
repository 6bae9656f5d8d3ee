// Reading a URL text into its parts, with the failure text of a text that cannot be read.
#include "broker/percent.hpp"
#include "broker/url.hpp"
#include "text/text.hpp"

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

// Why reading failed: a fixed text, then perhaps a part of the URL text (in
// double quotes) and another fixed text. The part is a view into the text
// being read, so that it can be masked where it overlaps a password.
struct Reason {
    std::string_view lead;
    std::optional<std::string_view> part = {};
    std::string_view tail = {};
};

// A reason that reading failed, or nothing.
using Refusal = std::optional<Reason>;

constexpr std::string_view maskedPassword = "***";

// Where a text may hold a password: [begin, end), end being its last "@".
struct PasswordSpan {
    std::size_t begin;
    std::size_t end;
};

std::optional<PasswordSpan> passwordSpan(std::string_view text)
{
    const auto at = text.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    const auto slashes = text.substr(0, at).find("//");
    const auto colon = text.find(':', slashes == std::string_view::npos ? 0 : slashes + 2);
    if (colon >= at)
        return std::nullopt;
    return PasswordSpan{colon + 1, at};
}

// piece (a view into text) as a message may show it: its overlap with the
// password span as "***". An empty password still shows as "***" where the
// piece holds the "@" after it, as a written-out URL shows it.
std::string masked(std::string_view text, std::string_view piece, const std::optional<PasswordSpan>& span)
{
    if (!span)
        return std::string(piece);
    const auto offset = static_cast<std::size_t>(piece.data() - text.data());
    const auto from = std::max(span->begin, offset);
    const auto to = std::min(span->end, offset + piece.size());
    const bool overlaps = span->begin < span->end ? from < to : from < offset + piece.size() && from == to;
    if (!overlaps)
        return std::string(piece);
    std::string out(piece.substr(0, from - offset));
    out += maskedPassword;
    out += piece.substr(to - offset);
    return out;
}

std::string inQuotes(std::string_view text)
{
    return "\"" + text::quoted(text) + "\"";
}

// "parse", the shown part of the text in double quotes and the reason, with
// nothing of a password in either.
std::string failureText(std::string_view text, std::string_view shown, const Reason& reason)
{
    const auto span = passwordSpan(text);
    std::string out(parseWord);
    out += ' ';
    out += inQuotes(masked(text, shown, span));
    out += ": ";
    out += reason.lead;
    if (reason.part)
        out += inQuotes(masked(text, *reason.part, span));
    out += reason.tail;
    return out;
}

Refusal checkEscapes(std::string_view text)
{
    if (auto bad = firstInvalidEscape(text))
        return Reason{invalidEscapeReason, *bad};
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
                return Reason{missingSchemeReason};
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
            return Reason{missingBracketReason};
        colonPort = host.substr(close + 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        colonPort = host.substr(colon);
    }
    if (!isPortText(colonPort))
        return Reason{invalidPortReason, colonPort, afterHost};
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

// Reads the part of a URL text before its first "#"; authority is left
// viewing the host part, user part included, when there is one.
Refusal readBeforeFragment(std::string_view rest, Url& url, std::string_view& authority)
{
    if (std::any_of(rest.begin(), rest.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        }))
        return Reason{controlCharacterReason};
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
            return Reason{colonInFirstSegmentReason};
    }
    // Without a scheme, "///" starts a path rather than an empty host.
    if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
        const auto end = rest.find('/', 2);
        authority = rest.substr(2, end == std::string_view::npos ? rest.npos : end - 2);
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
    std::string_view authority;
    if (auto refusal = readBeforeFragment(beforeFragment, url, authority))
        return {std::nullopt, failureText(text, beforeFragment, *refusal)};
    if (hash != std::string_view::npos) {
        const std::string_view fragment = text.substr(hash + 1);
        if (auto refusal = checkEscapes(fragment))
            return {std::nullopt, failureText(text, text, *refusal)};
        url.hasFragment = true;
        url.rawFragment.assign(fragment);
        url.fragment = percentDecode(fragment);
    }
    // A password that ends at the last "@" of the host part is the user
    // part's own and written out masked; one that runs on past the host part
    // has left pieces in the port, path, query or fragment.
    if (const auto span = passwordSpan(text)) {
        const auto at = authority.data() == nullptr ? std::string_view::npos : authority.rfind('@');
        const bool ownUserPart = at != std::string_view::npos &&
                                 static_cast<std::size_t>(authority.data() - text.data()) + at == span->end;
        if (!ownUserPart)
            url.maskedText = maskPassword(text);
    }
    return {std::move(url), {}};
}

std::string maskPassword(std::string_view text)
{
    return masked(text, text, passwordSpan(text));
}

} // namespace quillfen::broker
