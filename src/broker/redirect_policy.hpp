// The redirect policy of the broker client: which replies are followed and
// which headers go along to the next request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillfen::broker {

// A chain holds at most this many requests.
inline constexpr int kMaxRequestsInChain = 10;
// At most this much of a redirect reply's body is read (and dropped) so that
// its connection can be reused; a longer body closes the connection.
inline constexpr std::size_t kRedirectBodyDrainLimit = 2048;

// 301, 302, 303, 307 and 308 are followed; every other status ends the chain.
bool isFollowedRedirect(int status);
// 301, 302 and 303 must carry a Location; 307 and 308 without one are final.
bool requiresLocation(int status);

// Where a request goes, for the Authorization rule.
struct Endpoint {
    std::string scheme;   // lower case
    std::string hostname; // without port and brackets
    std::string port;     // empty: the scheme's default
};

// Whether `to` may receive the credentials that were meant for `from`: the
// same host and port, or a subdomain of the host with the same port; a
// missing port counts as 80 for http and 443 for https.
bool authorizationForwarded(const Endpoint& from, const Endpoint& to);

// Authorization along one redirect chain. Every hop is judged against the
// first request's host and port, not against the hop before it: otherwise a
// foreign host that redirects to a path of its own would get back the header
// that the hop onto it had dropped. Once dropped, the header stays dropped for
// the rest of the chain, even on a way back to the first host.
class AuthorizationCarry {
public:
    explicit AuthorizationCarry(Endpoint first) : first_(std::move(first)) {}

    // Whether the next request, to `next`, carries Authorization.
    bool carriedTo(const Endpoint& next);

private:
    Endpoint first_;
    bool dropped_ = false;
};

// The Referer of the next request: the previous URL without its user part,
// none when going from https to http.
std::optional<std::string> refererFor(std::string_view fromScheme, std::string fromWithoutUser,
                                      std::string_view toScheme);

} // namespace quillfen::broker
