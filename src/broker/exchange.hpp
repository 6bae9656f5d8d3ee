// One HTTP exchange with a broker (a request and its reply) over libcurl's multi interface,
// driven by an Asio event loop without blocking a thread; and the process-wide pool of
// kept-alive connections that every exchange goes through. libcurl stays inside this unit: its
// result codes become failure texts here, with a code of the broker's error category where the
// client acts on the kind.
#pragma once

#include "broker/proxy.hpp"
#include "text/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen::broker {

namespace asio = boost::asio;

// Pool-wide settings of every connection.
inline constexpr long kConnectTimeLimitSeconds = 30; // name resolution and TCP (curl: TLS too)
inline constexpr long kKeepAliveIdleSeconds = 30;
inline constexpr long kKeepAliveIntervalSeconds = 30;
inline constexpr long kIdleConnectionSeconds = 90;
inline constexpr long kIdleConnectionsKept = 100;
inline constexpr int kIdleConnectionsPerAddress = 2;
// A reply body (as decoded from gzip) larger than this is not read further:
// a broker reply cannot make the process hold more than this much of it, and
// gzip is inflated no further than this either. A page of the broker's queue
// list is far smaller: about 1.4 KB per queue, at most a few hundred queues.
inline constexpr std::size_t kLargestReplyBody = 8 * 1024 * 1024;
// Of a reply whose body is dropped (a redirect that the chain goes on from),
// at most this much is read so that its connection can be reused; a longer
// body closes the connection.
inline constexpr std::size_t kDroppedBodyLimit = 2048;

// One request: where it goes and what it sends.
struct ExchangeRequest {
    std::string scheme;               // "http" or "https"
    std::string host;                 // host and port as the URL writes them
    std::string requestTarget;        // the request line's target, sent as is
    std::vector<std::string> headers; // "Name: value", in wire order
    std::string proxy;                // empty: direct
    std::chrono::milliseconds timeLimit{0};      // the whole exchange
    std::chrono::milliseconds handshakeLimit{0}; // the TLS handshake of a new connection
    // Whether a reply with this status (with a Location header or without)
    // passes the chain on, so that its body is dropped; none: every reply is final.
    bool (*passesOn)(int status, bool hasLocation) = nullptr;
};

// A reply whose head arrived.
struct ExchangeReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // of the final head, trimmed
    bool passedOn = false; // the body was dropped (see ExchangeRequest::passesOn)
    // The whole body, decoded from gzip when the reply says so; or why it could
    // not be read whole (a timed-out read has the code Error::timedOut).
    text::Result<std::string> body;

    // First value of a header, by case-insensitive name.
    std::optional<std::string> header(std::string_view name) const;
};

// Connections to brokers, kept alive and reused by every exchange that uses
// the pool, with the proxy and trust-store settings read once from the
// environment. Safe to use from any thread of the executor's context.
class ConnectionPool {
public:
    // env: the environment as read at the pool's creation.
    ConnectionPool(asio::any_io_executor executor, const Environment& env);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    const ProxySettings& proxySettings() const { return proxy_; }

    // Sends the request on easy (which the requests of one redirect chain
    // share, one after another) over a pooled or new connection and waits for
    // the reply. A reply whose head arrived is a success, whatever became of
    // its body; the failure before that is the send's cause: the text of the
    // layer that detected it, with the code Error::timedOut where libcurl's
    // time limit ended it.
    asio::awaitable<text::Result<ExchangeReply>> exchange(CURL* easy, ExchangeRequest request);

private:
    class Transfers;
    class Lease;

    std::unique_ptr<Transfers> transfers_;
    std::mutex busyMutex_;
    std::map<std::string, int> busy_; // exchanges in progress per broker address
    ProxySettings proxy_;
    std::string trustFile_;      // SSL_CERT_FILE; empty: curl's default
    std::string trustDirectory_; // SSL_CERT_DIR; empty: curl's default
};

// The one pool of the process, made at the first call (reading the process
// environment then) on the given executor's context; later calls return it.
ConnectionPool& sharedPool(const asio::any_io_executor& executor);

} // namespace quillfen::broker
