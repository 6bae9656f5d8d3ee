// The redirect policy of the broker client: which replies are followed and
// which headers go along to the next request.
#include "broker/redirect_policy.hpp"

#include <cctype>

namespace quillfen::broker {
namespace {

// Gives host:port in lower case with the default port filled in. https with no port gives
// "example.com:443"; any other scheme with none gives ":80". Ports are compared as text.
std::string canonicalAddress(const Endpoint& e)
{
    std::string out;
    for (char c : e.hostname)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += ':';
    if (!e.port.empty())
        out += e.port;
    else
        out += e.scheme == "https" ? "443" : "80";
    return out;
}

} // namespace

bool isFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool requiresLocation(int status)
{
    return status == 301 || status == 302 || status == 303;
}

bool authorizationForwarded(const Endpoint& from, const Endpoint& to)
{
    std::string parent = canonicalAddress(from);
    std::string child = canonicalAddress(to);
    if (child == parent)
        return true;
    // A subdomain must end with the parent preceded by a dot. From "example.com:443",
    // "api.example.com:443" matches, while "api.example.com:8443" and "myexample.com:443" do not.
    return child.size() > parent.size() && child[child.size() - parent.size() - 1] == '.' &&
           child.compare(child.size() - parent.size(), parent.size(), parent) == 0;
}

bool AuthorizationCarry::carriedTo(const Endpoint& next)
{
    // Once dropped_ is set it is never cleared, so every later hop returns false.
    if (!dropped_ && !authorizationForwarded(first_, next))
        dropped_ = true;
    return !dropped_;
}

std::optional<std::string> refererFor(std::string_view fromScheme, std::string fromWithoutUser,
                                      std::string_view toScheme)
{
    // Every other pair, http to https included, keeps the previous URL as Referer.
    if (fromScheme == "https" && toScheme == "http")
        return std::nullopt;
    return fromWithoutUser;
}

} // namespace quillfen::broker
