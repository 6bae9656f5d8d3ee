// The redirect policy of the broker client: which replies are followed and
// which headers go along to the next request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// Authorization goes along when the next request's host and port equal the
// previous one's, or its host is a subdomain of it with the same port; a
// missing port counts as 80 for http and 443 for https.
bool authorizationForwarded(const Endpoint& from, const Endpoint& to);

// The Referer of the next request: the previous URL without its user part,
// none when going from https to http.
std::optional<std::string> refererFor(std::string_view fromScheme, std::string fromWithoutUser,
                                      std::string_view toScheme);

} // namespace quillfen::broker
