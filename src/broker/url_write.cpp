// Writing a URL out again: request target, host parts, and the whole URL for messages and Referer.
#include "broker/percent.hpp"
#include "broker/url.hpp"

#include <algorithm>

namespace quillfen::broker {
namespace {

constexpr std::string_view maskedPassword = "***";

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

} // namespace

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
    const UrlReading shown = readUrl(maskedText);
    return shown.url ? writeOut(*shown.url, UserPart::masked) : maskedText;
}

std::string Url::maskedCause(std::string_view cause) const
{
    std::string out(cause);
    if (maskedText.empty())
        return out;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto inName = [&](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_' ||
               c == ':' || c == '%';
    };
    // A digit, or a "." between the number and another digit (the port "1"
    // is not the last byte of "127.0.0.1").
    auto continuesNumber = [&](std::size_t i, int away) {
        if (isDigit(out[i]))
            return true;
        const auto next = static_cast<std::ptrdiff_t>(i) + away;
        return out[i] == '.' && next >= 0 && static_cast<std::size_t>(next) < out.size() && isDigit(out[next]);
    };
    auto continuesName = [&](std::size_t i, int) { return inName(out[i]); };
    // Every occurrence of piece that stands on its own.
    auto mask = [&out](const std::string& piece, const auto& continues) {
        if (piece.empty())
            return;
        for (auto at = out.find(piece); at != std::string::npos; at = out.find(piece, at + 1)) {
            const std::size_t end = at + piece.size();
            if ((at > 0 && continues(at - 1, -1)) || (end < out.size() && continues(end, 1)))
                continue;
            out.replace(at, piece.size(), maskedPassword);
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
