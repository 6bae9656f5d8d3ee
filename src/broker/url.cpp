// URLs of broker requests: reading, writing out, resolving a Location, masking a password.
#include "broker/url.hpp"

#include "broker/error.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <optional>

namespace quillfen::broker {
namespace {

constexpr std::string_view maskedPassword = "***";

// ---- Per-cent rules of URL parts --------------------------------------------------------

// The URL parts whose characters are encoded when a URL is written out.
enum class UrlPart { path, fragment, userName };

bool isUnreserved(char c)
{
    return text::isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c)
{
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// Whether c may stand unescaped in the part (a "%" is judged separately).
bool standsUnescaped(char c, UrlPart part)
{
    if (isUnreserved(c) || isSubDelimiter(c))
        return true;
    switch (part) {
    case UrlPart::path:
        return c == ':' || c == '@' || c == '/';
    case UrlPart::fragment:
        return c == ':' || c == '@' || c == '/' || c == '?';
    case UrlPart::userName:
        return false;
    }
    return false;
}

// The first "%" of text that is not followed by two hexadecimal digits, with
// at most the two bytes after it; nothing when every escape is valid.
std::optional<std::string_view> firstInvalidEscape(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && !text::isPercentEscape(text, i))
            return text.substr(i, 3);
    }
    return std::nullopt;
}

// text with every byte that may not stand unescaped in the given part written
// as "%XX" (upper-case hexadecimal): a blank as %20, each byte of a non-ASCII
// character on its own. Valid escapes stay as written; a "%" that starts none
// is written as %25.
std::string encodeUnsafe(std::string_view text, UrlPart part)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' ? text::isPercentEscape(text, i) : standsUnescaped(c, part))
            out += c;
        else
            text::appendPercentEscape(out, static_cast<unsigned char>(c));
    }
    return out;
}

// ---- Where a text may hold a password ---------------------------------------------------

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

// ---- Reading ----------------------------------------------------------------------------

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

// A reason that reading failed, or nothing. Not a Result: the reason becomes a
// failure text only once the whole text is known, for the masking.
using Refusal = std::optional<Reason>;

// "parse", the shown part of the text in double quotes and the reason, with
// nothing of a password in either.
text::Failure readingFailure(std::string_view text, std::string_view shown, const Reason& reason)
{
    const auto span = passwordSpan(text);
    std::string out(parseWord);
    out += ' ';
    out += text::doubleQuoted(masked(text, shown, span));
    out += ": ";
    out += reason.lead;
    if (reason.part)
        out += text::doubleQuoted(masked(text, *reason.part, span));
    out += reason.tail;
    return {std::move(out), Error::unreadableUrl};
}

Refusal checkEscapes(std::string_view text)
{
    if (auto bad = firstInvalidEscape(text))
        return Reason{invalidEscapeReason, *bad};
    return std::nullopt;
}

// Empty, or ":" followed by digits only.
bool isPortText(std::string_view colonPort)
{
    if (colonPort.empty())
        return true;
    return colonPort.front() == ':' && std::all_of(colonPort.begin() + 1, colonPort.end(), text::isDigit);
}

// Splits a leading scheme off text. A scheme is a letter followed by letters,
// digits, "+", "-" and ".", ended by ":"; any other start means no scheme, but
// a text that begins with ":" is refused.
Refusal takeScheme(std::string_view& rest, Url& url)
{
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (text::isAlpha(c))
            continue;
        if (text::isDigit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0)
                return std::nullopt;
            continue;
        }
        if (c == ':') {
            if (i == 0)
                return Reason{missingSchemeReason};
            url.scheme = text::lowerAscii(rest.substr(0, i));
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
    url.username = text::percentDecodeLenient(url.rawUsername);
    if (colon != std::string_view::npos) {
        url.hasPassword = true;
        url.password = text::percentDecodeLenient(userInfo.substr(colon + 1));
    }
    return takeHost(authority.substr(at + 1), url);
}

// Reads the part of a URL text before its first "#"; authority is left
// viewing the host part, user part included, when there is one.
Refusal readBeforeFragment(std::string_view rest, Url& url, std::string_view& authority)
{
    if (text::hasControl(rest))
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
    url.path = text::percentDecodeLenient(rest);
    return std::nullopt;
}

// ---- Writing out ------------------------------------------------------------------------

enum class UserPart { masked, leftOut };

// Scheme, authority, path, query and fragment; the user name, path and
// fragment with their unsafe characters encoded, the query unchanged.
std::string writeOut(const Url& url, UserPart userPart)
{
    std::string out;
    if (!url.scheme.empty()) {
        out += url.scheme;
        out += ':';
    }
    if (!url.opaque.empty()) {
        out += url.opaque;
    } else {
        // After a scheme, a path that begins with "//" needs the (empty) host
        // part before it, or it would read back as a host.
        const bool pathLooksLikeHost = !url.scheme.empty() && url.rawPath.starts_with("//");
        if (url.hasAuthority || pathLooksLikeHost)
            out += "//";
        if (url.hasAuthority) {
            if (url.hasUser && userPart == UserPart::masked) {
                out += encodeUnsafe(url.rawUsername, UrlPart::userName);
                if (url.hasPassword) {
                    out += ':';
                    out += maskedPassword;
                }
                out += '@';
            }
            out += url.host;
        }
        out += encodeUnsafe(url.rawPath, UrlPart::path);
    }
    if (url.hasQuery) {
        out += '?';
        out += url.rawQuery;
    }
    if (url.hasFragment) {
        out += '#';
        out += encodeUnsafe(url.rawFragment, UrlPart::fragment);
    }
    return out;
}

// The position of the ":" before the port digits, or npos.
std::size_t portColon(std::string_view host)
{
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos || close + 1 >= host.size())
            return std::string_view::npos;
        return close + 1;
    }
    return host.rfind(':');
}

// ---- Resolving a reference --------------------------------------------------------------

// Removes "." and ".." segments from a path written with escapes; a ".." that
// would climb above the root is dropped.
std::string removeDotSegments(std::string_view input)
{
    std::string output;
    auto dropLastSegment = [&output] {
        const auto slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const auto end = input.find('/', 1);
            const auto segment = input.substr(0, end);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

// The reference's relative path appended to the base path's directory.
std::string mergePaths(const Url& base, std::string_view referencePath)
{
    if (base.hasAuthority && base.rawPath.empty())
        return "/" + std::string(referencePath);
    const auto slash = base.rawPath.rfind('/');
    if (slash == std::string::npos)
        return std::string(referencePath);
    return base.rawPath.substr(0, slash + 1) + std::string(referencePath);
}

void copyAuthority(const Url& from, Url& to)
{
    to.hasAuthority = from.hasAuthority;
    to.hasUser = from.hasUser;
    to.username = from.username;
    to.rawUsername = from.rawUsername;
    to.hasPassword = from.hasPassword;
    to.password = from.password;
    to.host = from.host;
}

// The shown text of a URL that keeps the host part of base, whose own parts
// hold pieces of a password: the reference resolved against what the base's
// masked text reads as, so that only masked text goes into it.
std::string maskedResolution(const Url& base, std::string_view reference)
{
    auto shownBase = readUrl(base.maskedText);
    if (!shownBase)
        return base.scheme + "://" + std::string(maskedPassword);
    shownBase->maskedText.clear();
    const auto shown = resolveReference(*shownBase, reference);
    return shown ? shown->redacted() : base.scheme + "://" + std::string(maskedPassword);
}

void setPath(Url& url, std::string rawPath)
{
    url.path = text::percentDecodeLenient(rawPath);
    url.rawPath = std::move(rawPath);
}

} // namespace

text::Result<Url> readUrl(std::string_view text)
{
    const auto hash = text.find('#');
    const std::string_view beforeFragment = text.substr(0, hash);
    Url url;
    std::string_view authority;
    if (auto refusal = readBeforeFragment(beforeFragment, url, authority))
        return readingFailure(text, beforeFragment, *refusal);
    if (hash != std::string_view::npos) {
        const std::string_view fragment = text.substr(hash + 1);
        if (auto refusal = checkEscapes(fragment))
            return readingFailure(text, text, *refusal);
        url.hasFragment = true;
        url.rawFragment.assign(fragment);
        url.fragment = text::percentDecodeLenient(fragment);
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
    return url;
}

std::string maskPassword(std::string_view text)
{
    return masked(text, text, passwordSpan(text));
}

text::Result<Url> resolveReference(const Url& base, std::string_view reference)
{
    auto reading = readUrl(reference);
    if (!reading)
        return reading;
    const Url& ref = *reading;
    if (!ref.scheme.empty()) {
        Url target = ref;
        // The reference's own text, not the user's: nothing of it is masked.
        target.maskedText.clear();
        if (target.opaque.empty())
            setPath(target, removeDotSegments(ref.rawPath));
        return target;
    }
    Url target;
    target.scheme = base.scheme;
    if (ref.hasAuthority) {
        copyAuthority(ref, target);
        setPath(target, removeDotSegments(ref.rawPath));
        target.hasQuery = ref.hasQuery;
        target.rawQuery = ref.rawQuery;
    } else {
        copyAuthority(base, target);
        if (!base.maskedText.empty())
            target.maskedText = maskedResolution(base, reference);
        if (ref.rawPath.empty()) {
            target.opaque = base.opaque;
            setPath(target, base.rawPath);
            target.hasQuery = ref.hasQuery || base.hasQuery;
            target.rawQuery = ref.hasQuery ? ref.rawQuery : base.rawQuery;
        } else {
            const bool absolute = ref.rawPath.front() == '/';
            setPath(target, removeDotSegments(absolute ? ref.rawPath : mergePaths(base, ref.rawPath)));
            target.hasQuery = ref.hasQuery;
            target.rawQuery = ref.rawQuery;
        }
    }
    target.hasFragment = ref.hasFragment;
    target.fragment = ref.fragment;
    target.rawFragment = ref.rawFragment;
    return target;
}

std::string Url::hostname() const
{
    std::string_view name = std::string_view(host).substr(0, portColon(host));
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    return std::string(name);
}

std::string Url::port() const
{
    const auto colon = portColon(host);
    return colon == std::string::npos ? std::string() : host.substr(colon + 1);
}

std::string Url::requestTarget() const
{
    std::string target = opaque.empty() ? encodeUnsafe(rawPath, UrlPart::path) : opaque;
    if (target.empty())
        target += '/';
    if (hasQuery) {
        target += '?';
        target += rawQuery;
    }
    return target;
}

std::string Url::redacted() const
{
    if (maskedText.empty())
        return writeOut(*this, UserPart::masked);
    // Written from what the masked text reads as, never from this URL's own
    // parts: those hold the pieces of the password.
    const auto shown = readUrl(maskedText);
    return shown ? writeOut(*shown, UserPart::masked) : maskedText;
}

std::string Url::maskedCause(std::string_view cause) const
{
    std::string out(cause);
    if (maskedText.empty())
        return out;
    auto inName = [](char c) { return text::isAlnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%'; };
    // A digit, or a "." between the number and another digit (the port "1"
    // is not the last byte of "127.0.0.1").
    auto continuesNumber = [&](std::size_t i, int away) {
        if (text::isDigit(out[i]))
            return true;
        const auto next = static_cast<std::ptrdiff_t>(i) + away;
        return out[i] == '.' && next >= 0 && static_cast<std::size_t>(next) < out.size() && text::isDigit(out[next]);
    };
    auto continuesName = [&](std::size_t i, int) { return inName(out[i]); };
    // Every occurrence of piece that stands on its own.
    auto mask = [&out](const std::string& piece, const auto& continues) {
        if (piece.empty())
            return;
        // The search goes on after what was written, never inside it: a host
        // name of stars would otherwise match its own mask for ever.
        for (auto at = out.find(piece); at != std::string::npos;) {
            const std::size_t end = at + piece.size();
            if ((at > 0 && continues(at - 1, -1)) || (end < out.size() && continues(end, 1))) {
                at = out.find(piece, at + 1);
                continue;
            }
            out.replace(at, piece.size(), maskedPassword);
            at = out.find(piece, at + maskedPassword.size());
        }
    };
    // The host name stands after the first ":" of the text only when a user
    // part comes before it.
    if (hasUser)
        mask(hostname(), continuesName);
    const std::string digits = port();
    mask(digits, continuesNumber);
    // A lower layer may write the port as the number it is ("0080" as "80").
    if (const auto significant = digits.find_first_not_of('0'); significant != 0 && !digits.empty())
        mask(digits.substr(std::min(significant, digits.size() - 1)), continuesNumber);
    return out;
}

std::string Url::withoutUser() const
{
    return writeOut(*this, UserPart::leftOut);
}

} // namespace quillfen::broker
