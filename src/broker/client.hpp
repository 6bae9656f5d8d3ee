// The broker client: one GET of a URL with basic authentication, sent over the shared connection
// pool, redirects followed by the client's redirect policy, giving the final reply with its whole
// body; and the failure texts of every way that fails.
#pragma once

#include "broker/url.hpp"
#include "text/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillfen::broker {

class ConnectionPool;

// One whole exchange (connecting, every redirect, the reply and its body) ends
// within this time; its expiry is a failure of the step during which it comes.
inline constexpr std::chrono::milliseconds kExchangeTimeLimit{std::chrono::seconds(60)};
// The TLS handshake of a new connection ends within this time.
inline constexpr std::chrono::milliseconds kHandshakeTimeLimit{std::chrono::seconds(10)};

// What basic authentication sends: any bytes, either may be empty. Not an
// aggregate on purpose: callers write the credentials in braces inside a
// co_await expression, and GCC 12 destroys an aggregate temporary there twice.
struct Credentials {
    Credentials(std::string user, std::string pass) : username(std::move(user)), password(std::move(pass)) {}

    std::string username;
    std::string password;
};

// A final reply, whatever its status.
struct Reply {
    int status = 0;
    // The whole body, decoded from gzip when the reply said so; or why it could
    // not be read whole (the text alone, no word or URL before it).
    text::Result<std::string> body;
    // The URL of the request that this reply answered (the last of a redirect chain).
    Url url;
};

// A client object over a connection pool. It holds no state of its own: one
// per request behaves as one shared by all.
class Client {
public:
    explicit Client(ConnectionPool& pool, std::chrono::milliseconds timeLimit = kExchangeTimeLimit,
                    std::chrono::milliseconds handshakeLimit = kHandshakeTimeLimit);

    // GETs the URL text with basic authentication from credentials and follows
    // redirects. Every final reply is a Reply, whatever its status code. Fails
    // when the text cannot be read as a URL (readUrl's failure: "parse ...",
    // code Error::unreadableUrl; nothing is sent) or when no final reply comes
    // (Get "<URL>": <cause>, the URL written out with its password masked).
    boost::asio::awaitable<text::Result<Reply>> get(std::string urlText, Credentials credentials);

private:
    // Sends the request for url and follows its redirects.
    boost::asio::awaitable<text::Result<Reply>> send(Url url, std::string authorization);

    ConnectionPool& pool_;
    std::chrono::milliseconds timeLimit_;
    std::chrono::milliseconds handshakeLimit_;
};

// ---- Basic authentication ---------------------------------------------------------------

// The Base64 text of bytes: standard alphabet, padded with "=" to a multiple of four.
std::string base64Encode(std::string_view bytes);

// "Basic " and the Base64 text of username ":" password.
std::string basicAuthorization(std::string_view username, std::string_view password);

// ---- The redirect policy ----------------------------------------------------------------

// A chain holds at most this many requests.
inline constexpr int kMaxRequestsInChain = 10;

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
