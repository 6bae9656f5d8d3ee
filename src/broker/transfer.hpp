// One HTTP request and its reply over a libcurl easy handle: the handle's
// settings and what its callbacks collect.
#pragma once

#include "broker/gzip_decoder.hpp"
#include "broker/tls_watch.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::broker {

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

// What one request is and where it goes.
struct TransferSetup {
    std::string connectUrl;           // scheme://host/ : where curl connects
    std::string requestTarget;        // the request line's target, sent as is
    std::vector<std::string> headers; // "Name: value", in wire order
    std::string proxy;                // empty: direct
    bool https = false;
    std::string trustFile;            // CA bundle; empty: curl's default
    std::string trustDirectory;       // CA directory; empty: curl's default
    std::chrono::milliseconds timeLimit{0}; // whole transfer
    bool keepConnection = true;       // false: close a connection opened for this request afterwards
};

// What the reply to one request turned out to be, filled by the callbacks.
struct TransferState {
    TransferState();
    ~TransferState();
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;

    CURL* easy = nullptr;
    bool keepNewConnection = true;
    int status = 0;
    bool headComplete = false; // the final (non-1xx) head has arrived
    bool draining = false;     // a redirect that is followed: body dropped
    std::size_t drained = 0;
    bool gzip = false;
    std::vector<std::pair<std::string, std::string>> headers; // of the last head
    GzipDecoder decoder{kLargestReplyBody}; // stops inflating past the cap
    std::string body;
    bool bodyTooLarge = false; // the body outgrew kLargestReplyBody; the transfer was stopped
    std::shared_ptr<TlsWatch> tls;
    char errorBuffer[CURL_ERROR_SIZE];
    curl_slist* headerList = nullptr;
    curl_slist* proxyHeaderList = nullptr;

    // First value of a reply header, by case-insensitive name.
    std::optional<std::string> header(std::string_view name) const;
};

// Sets every option of easy for one request; state collects its reply and
// must outlive the transfer.
void prepareTransfer(CURL* easy, const TransferSetup& setup, TransferState& state);

} // namespace quillfen::broker
