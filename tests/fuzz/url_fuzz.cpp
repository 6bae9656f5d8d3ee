// Fuzzing the URL reader: reading, writing out, the request target, resolution and quoting keep their promises.
//
// The input is read as one URL text; when it holds a line feed, the part
// before the first one is also read as a base URL and the part after it is
// resolved against that base as a redirect's Location.
#include "broker/url.hpp"
#include "text/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using quillfen::broker::readUrl;
using quillfen::broker::resolveReference;
using quillfen::broker::Url;
using quillfen::text::quoted;
using UrlReading = quillfen::text::Result<Url>;

constexpr std::string_view failurePrefix = "parse \"";
constexpr std::string_view maskedPassword = "***";

[[noreturn]] void fail(const char* what, std::string_view text)
{
    std::fprintf(stderr, "url fuzz: %s\n  input: \"%s\"\n", what, quoted(text).c_str());
    std::abort();
}

void check(bool holds, const char* what, std::string_view text)
{
    if (!holds)
        fail(what, text);
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

bool hasControl(std::string_view text)
{
    for (char c : text)
        if (isControl(static_cast<unsigned char>(c)))
            return true;
    return false;
}

// The value of a lower-case hexadecimal digit, -1 for any other byte: quoted()
// writes lower-case digits only, so an upper-case one in its output is a fault.
int lowerHexValue(char c)
{
    return c >= 'A' && c <= 'F' ? -1 : quillfen::text::hexValue(c);
}

// The bytes that a quoted text stands for, or nothing when it is not one
// (an unescaped double quote, a stray backslash, a control byte).
std::optional<std::string> unquote(std::string_view shown)
{
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const char c = shown[i];
        if (c == '"' || isControl(static_cast<unsigned char>(c)))
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == shown.size())
            return std::nullopt;
        std::size_t digits = 0;
        switch (shown[i]) {
        case '"': out += '"'; continue;
        case '\\': out += '\\'; continue;
        case 'a': out += '\a'; continue;
        case 'b': out += '\b'; continue;
        case 't': out += '\t'; continue;
        case 'n': out += '\n'; continue;
        case 'v': out += '\v'; continue;
        case 'f': out += '\f'; continue;
        case 'r': out += '\r'; continue;
        case 'x': digits = 2; break;
        case 'u': digits = 4; break;
        case 'U': digits = 8; break;
        default: return std::nullopt;
        }
        if (shown.size() - i - 1 < digits)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t k = 1; k <= digits; ++k) {
            const int v = lowerHexValue(shown[i + k]);
            if (v < 0)
                return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(v);
        }
        i += digits;
        if (digits == 2)
            out += static_cast<char>(value);
        else
            quillfen::text::appendUtf8(out, value);
    }
    return out;
}

// quoted() shows every byte so that it can be recovered, with no control
// byte and no bare double quote in what it shows.
void checkQuoting(std::string_view text)
{
    const std::string shown = quoted(text);
    const auto back = unquote(shown);
    check(back.has_value(), "quoted text is not a well-formed quoted text", text);
    check(*back == text, "quoted text does not stand for the original bytes", text);
}

// What the text may hold as a password: from the first ":" after the first
// "//" before the last "@" (or after the start, with no such "//") up to that
// "@". Nothing when a message could show the same bytes for another reason:
// the password text stands elsewhere in the text (in any case of letters, as
// the scheme is lowered), or holds a "%" (as encoding writes) or a "*" (as
// masking writes).
std::optional<std::string_view> findablePassword(std::string_view text)
{
    const auto at = text.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    const auto slashes = text.substr(0, at).find("//");
    const auto colon = text.find(':', slashes == std::string_view::npos ? 0 : slashes + 2);
    if (colon >= at || colon + 1 == at)
        return std::nullopt;
    const std::string_view password = text.substr(colon + 1, at - colon - 1);
    if (password.find_first_of("%*") != std::string_view::npos)
        return std::nullopt;
    const std::string lowerText = quillfen::text::lowerAscii(text);
    const std::string lowerPassword = quillfen::text::lowerAscii(password);
    if (lowerText.find(lowerPassword) != colon + 1 || lowerText.find(lowerPassword, colon + 2) != std::string::npos)
        return std::nullopt;
    return password;
}

// The message shows nothing of what the text holds as a password, when that
// can be told (findablePassword). Every "%XX" of the message counts as one
// "*": an escape that writing out made of another byte is no piece of it.
void checkPasswordHidden(std::string_view text, std::string_view message, const char* what)
{
    const auto password = findablePassword(text);
    if (!password)
        return;
    std::string shown;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (quillfen::text::isPercentEscape(message, i)) {
            shown += '*';
            i += 2;
        } else {
            shown += message[i];
        }
    }
    check(shown.find(*password) == std::string::npos, what, text);
}

// A failure text is "parse \"<quoted text>\": <reason>", the quoted text
// being the part before the first "#" or the whole input, or either of them
// with what may be a password written as "***".
void checkFailureText(std::string_view text, const std::string& failure)
{
    check(failure.starts_with(failurePrefix), "failure text does not begin with parse \"", text);
    std::size_t end = failurePrefix.size();
    while (end < failure.size() && failure[end] != '"')
        end += failure[end] == '\\' ? 2 : 1;
    check(end < failure.size() && failure.compare(end, 3, "\": ") == 0 && failure.size() > end + 3,
          "failure text has no closing quote and reason", text);
    const auto shown = unquote(std::string_view(failure).substr(failurePrefix.size(), end - failurePrefix.size()));
    check(shown.has_value(), "failure text quotes badly", text);
    check(*shown == text.substr(0, text.find('#')) || *shown == text || shown->find(":***") != std::string::npos,
          "failure text quotes another text", text);
    checkPasswordHidden(text, *shown, "password shows in the URL of a failure text");
    // The part of the URL that the reason may quote.
    const std::string_view reason = std::string_view(failure).substr(end + 3);
    const auto open = reason.find('"');
    const auto close = reason.rfind('"');
    if (open != std::string_view::npos && close > open) {
        const auto part = unquote(reason.substr(open + 1, close - open - 1));
        check(part.has_value(), "failure reason quotes badly", text);
        checkPasswordHidden(text, *part, "password shows in the reason of a failure text");
    }
}

// The request target: no control byte anywhere; the path part (all of it up
// to "?" unless the URL is opaque) in visible ASCII only, and decoding to the
// URL's path; rooted whenever the URL names a host.
void checkRequestTarget(const Url& url, std::string_view text)
{
    const std::string target = url.requestTarget();
    check(!target.empty(), "empty request target", text);
    check(!hasControl(target), "control byte in request target", text);
    if (!url.opaque.empty())
        return;
    const std::string_view pathPart = std::string_view(target).substr(0, target.find('?'));
    for (char c : pathPart) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte > 0x20 && byte < 0x7F, "unencoded byte in the path of the request target", text);
    }
    check(quillfen::text::percentDecodeLenient(pathPart) == (url.path.empty() ? "/" : url.path),
          "request target path does not decode to the URL's path", text);
    if (url.hasAuthority)
        check(target.front() == '/', "request target of a URL with a host is not rooted", text);
    check(url.hasQuery == (target.find('?') != std::string::npos), "query mark lost or added", text);
}

// Written out, a URL reads again with its user and the password masked or
// gone; one with a scheme reads again to the same parts. (The text itself may
// still change once: the host "h::" is written "h:".)
void checkWritingOut(const Url& url, std::string_view text)
{
    const std::string redacted = url.redacted();
    if (!url.maskedText.empty())
        return; // written from the masked text, whose reading is another URL's
    const UrlReading again = readUrl(redacted);
    if (!again)
        fail(("written-out URL does not read again: " + again.error().text).c_str(), text);
    const Url& back = *again;
    check(back.hasUser == url.hasUser && back.username == url.username, "user changed on writing out", text);
    check(back.hasPassword == url.hasPassword, "password presence changed on writing out", text);
    if (url.hasPassword)
        check(back.password == maskedPassword, "password not masked on writing out", text);

    const UrlReading withoutUser = readUrl(url.withoutUser());
    if (!withoutUser)
        fail(("URL without user does not read again: " + withoutUser.error().text).c_str(), text);
    const Url& bare = *withoutUser;
    check(!bare.hasUser && !bare.hasPassword, "user part left in URL without user", text);

    if (url.scheme.empty())
        return; // "//:/p" (an empty host) is written "///p", a path: no request goes to such a URL
    check(back.scheme == url.scheme, "scheme changed on writing out", text);
    check(back.opaque == url.opaque, "opaque text changed on writing out", text);
    check(back.hostname() == url.hostname() && back.port() == url.port(), "host or port changed on writing out",
          text);
    check(back.hasAuthority == url.hasAuthority || (url.host.empty() && back.host.empty()),
          "host part changed on writing out", text);
    check(back.path == url.path, "path changed on writing out", text);
    check(back.hasQuery == url.hasQuery && back.rawQuery == url.rawQuery, "query changed on writing out", text);
    check(back.hasFragment == url.hasFragment && back.fragment == url.fragment, "fragment changed on writing out",
          text);
    check(back.requestTarget() == url.requestTarget(), "request target changed on writing out", text);
    check(bare.hostname() == url.hostname() && bare.path == url.path, "URL without user lost parts", text);
}

void checkReading(std::string_view text)
{
    const UrlReading reading = readUrl(text);
    check(reading || !reading.error().text.empty(), "reading is neither a URL nor a failure", text);
    const std::string_view beforeFragment = text.substr(0, text.find('#'));
    if (hasControl(beforeFragment))
        check(!reading, "control byte before the fragment was accepted", text);
    if (!reading) {
        checkFailureText(text, reading.error().text);
        return;
    }
    const Url& url = *reading;
    check(url.hasFragment == (text.find('#') != std::string_view::npos), "fragment presence wrong", text);
    check(!url.hasAuthority || url.opaque.empty(), "URL with both host and opaque text", text);
    checkRequestTarget(url, text);
    checkWritingOut(url, text);
    // A lower layer's failure names the host and the port; masking it ends, and
    // each mask stands for at least one byte of the cause.
    const std::string cause = "Failed to connect to " + url.hostname() + " port " + url.port() + ": refused";
    check(url.maskedCause(cause).size() <= 3 * cause.size(), "masked cause grew beyond its masks", text);
    // Writing out joins parts that the text kept apart (a host and a path
    // once an empty port is dropped, the "@" and what follows it), which may
    // make the bytes of a password that holds "/" or begins with "@" out of
    // other bytes; for the others, the URL written out shows none of it.
    if (const auto password = findablePassword(text);
        password && password->find('/') == std::string_view::npos && password->front() != '@')
        checkPasswordHidden(text, url.redacted(), "password shows in written-out URL");
}

bool hasDotSegment(std::string_view rawPath)
{
    std::size_t start = 0;
    while (start <= rawPath.size()) {
        std::size_t end = rawPath.find('/', start);
        if (end == std::string_view::npos)
            end = rawPath.size();
        const std::string_view segment = rawPath.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// Resolution gives a URL with the parts of a URL that was read, keeps the
// base's credentials only for the base's own host, and removes dot segments.
// The properties hold for bases that a request can go to, with a scheme and a
// host part; any other base only has to resolve without fault.
void checkResolution(std::string_view baseText, std::string_view reference, std::string_view text)
{
    const UrlReading base = readUrl(baseText);
    if (!base)
        return;
    const UrlReading ref = readUrl(reference);
    const UrlReading resolved = resolveReference(*base, reference);
    if (base->scheme.empty() || !base->hasAuthority)
        return;
    if (!ref) {
        check(!resolved && resolved.error().text == ref.error().text, "unreadable reference resolved", text);
        return;
    }
    check(resolved.has_value(), "readable reference did not resolve", text);
    const Url& url = *resolved;
    const Url& r = *ref;
    const Url& b = *base;
    const bool ownAuthority = !r.scheme.empty() || r.hasAuthority;
    check(url.scheme == (r.scheme.empty() ? b.scheme : r.scheme), "resolved scheme is neither", text);
    if (ownAuthority) {
        check(url.host == r.host && url.hasUser == r.hasUser && url.username == r.username
                  && url.password == r.password,
              "resolved authority is not the reference's", text);
    } else {
        check(url.host == b.host && url.hasUser == b.hasUser && url.username == b.username
                  && url.password == b.password,
              "resolved authority is not the base's", text);
    }
    if (url.opaque.empty() && !r.rawPath.empty())
        check(!hasDotSegment(url.rawPath), "dot segment left in resolved path", text);
    check(url.hasFragment == r.hasFragment && url.rawFragment == r.rawFragment, "fragment not the reference's", text);
    checkRequestTarget(url, text);
    checkWritingOut(url, text);
    // A lower layer's failure names the host and the port; masking it ends, and
    // each mask stands for at least one byte of the cause.
    const std::string cause = "Failed to connect to " + url.hostname() + " port " + url.port() + ": refused";
    check(url.maskedCause(cause).size() <= 3 * cause.size(), "masked cause grew beyond its masks", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkQuoting(text);
    checkReading(text);
    if (const auto newline = text.find('\n'); newline != std::string_view::npos)
        checkResolution(text.substr(0, newline), text.substr(newline + 1), text);
    return 0;
}
