// Writing a URL out again: request target, host parts, and the whole URL for messages and Referer.
#include "broker/percent.hpp"
#include "broker/url.hpp"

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
    return writeOut(*this, UserPart::masked);
}

std::string Url::withoutUser() const
{
    return writeOut(*this, UserPart::leftOut);
}

} // namespace quillfen::broker
