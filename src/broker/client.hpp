// The broker client: build a GET request, attach basic authentication, send it
// over the shared connection pool, read the whole reply body, close the reply.
#pragma once

#include "broker/connection_pool.hpp"
#include "broker/url.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::broker {

// One whole exchange (connecting, every redirect, the reply and its body) ends
// within this time; its expiry is a failure of the step during which it comes.
inline constexpr std::chrono::milliseconds kExchangeTimeLimit{std::chrono::seconds(60)};
// The TLS handshake of a new connection ends within this time.
inline constexpr std::chrono::milliseconds kHandshakeTimeLimit{std::chrono::seconds(10)};

// The client's own User-Agent.
inline constexpr std::string_view kUserAgent = "quillfen/" QUILLFEN_VERSION;

// An outgoing GET request.
struct Request {
    Url url;
    std::optional<std::string> authorization; // the Authorization header's value
};

// A built request, or the failure text of reading its URL.
struct RequestBuilding {
    std::optional<Request> request;
    std::string failure;
};

// Builds a GET request for the URL text; fails only when the text cannot be
// read as a URL ("parse ..." text).
RequestBuilding newGetRequest(std::string_view urlText);

// "Basic " and the Base64 text of username ":" password.
std::string basicAuthorization(std::string_view username, std::string_view password);

// Sets the request's Authorization to basic authentication, replacing any
// earlier value.
void setBasicAuth(Request& request, std::string_view username, std::string_view password);

// All bytes of a reply body, or the failure text of reading it.
struct BodyReading {
    std::optional<std::string> body;
    std::string failure;
};

// A final reply, whatever its status. Its body was received by the time the
// send completed; reading hands it over (or the failure that cut it short).
class Reply {
public:
    Reply(int status, std::string body, std::string readFailure, Url url);

    int status() const { return status_; }
    // The URL of the request that this reply answered (the last of a redirect chain).
    const Url& url() const { return url_; }
    // The whole body, decoded from gzip when the reply said so.
    boost::asio::awaitable<BodyReading> readBody();
    // Releases the reply; call exactly once.
    void close();
    bool closed() const { return closed_; }

private:
    int status_;
    std::string body_;
    std::string readFailure_;
    Url url_;
    bool closed_ = false;
};

// A reply, or the send failure text: Get "<URL>": <cause>.
struct Sending {
    std::optional<Reply> reply;
    std::string failure;
};

// A client object over a connection pool. It holds no state of its own.
class Client {
public:
    explicit Client(ConnectionPool& pool, std::chrono::milliseconds timeLimit = kExchangeTimeLimit,
                    std::chrono::milliseconds handshakeLimit = kHandshakeTimeLimit);

    // Sends the request through the pool and follows redirects; every final
    // reply is a success, whatever its status code.
    boost::asio::awaitable<Sending> send(const Request& request);

private:
    ConnectionPool& pool_;
    std::chrono::milliseconds timeLimit_;
    std::chrono::milliseconds handshakeLimit_;
};

} // namespace quillfen::broker
