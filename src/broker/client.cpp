// The broker client: build a GET request, attach basic authentication, send it
// over the shared connection pool, read the whole reply body, close the reply.
#include "broker/client.hpp"
#include "text/text.hpp"

#include "broker/base64.hpp"
#include "broker/curl_error.hpp"
#include "broker/redirect_policy.hpp"
#include "broker/transfer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace quillfen::broker {
namespace {

constexpr std::string_view kMethod = "Get";
constexpr std::string_view kUnsupportedScheme = "unsupported protocol scheme ";
constexpr std::string_view kNoHost = "http: no Host in request URL";
constexpr std::string_view kMissingLocation = " response missing Location header";
constexpr std::string_view kBadLocation = "failed to parse Location header ";
constexpr std::string_view kPlainHttpOnTls = "http: server gave HTTP response to HTTPS client";
constexpr std::string_view kExchangeTimedOut = "broker exchange took longer than ";
constexpr std::string_view kHandshakeTimedOut = "TLS handshake timeout";
constexpr std::string_view kBodyTooLarge = "broker reply body larger than ";
constexpr std::string_view kBasic = "Basic ";

std::string inQuotes(std::string_view text)
{
    std::string out = "\"";
    out += text::quoted(text);
    out += '"';
    return out;
}

std::string tooManyRedirects()
{
    return "stopped after " + std::to_string(kMaxRequestsInChain) + " redirects";
}

Sending sendFailure(std::string_view url, std::string_view cause)
{
    Sending s;
    s.failure = std::string(kMethod) + " " + inQuotes(url) + ": " + std::string(cause);
    return s;
}

// The failure of a request to url: the URL written out with its password
// masked, and the cause with the host and port masked where they may be
// pieces of that password (the network layer names what it could not reach).
Sending sendFailure(const Url& url, std::string_view cause)
{
    return sendFailure(std::string_view(url.redacted()), url.maskedCause(cause));
}

Endpoint endpointOf(const Url& url)
{
    return {url.scheme, url.hostname(), url.port()};
}

std::string timedOut(std::chrono::milliseconds limit)
{
    return std::string(kExchangeTimedOut) + std::to_string(limit.count()) + " ms";
}

std::string bodyTooLarge()
{
    return std::string(kBodyTooLarge) + std::to_string(kLargestReplyBody) + " bytes";
}

using Clock = std::chrono::steady_clock;

// What one request of the chain sends: the request line's target, the wire
// headers in order, the proxy and the trust store.
TransferSetup transferSetup(const Url& url, const std::optional<std::string>& authorization,
                            const std::optional<std::string>& referer, const std::string& proxyUrl,
                            const ConnectionPool& pool)
{
    TransferSetup setup;
    setup.https = url.scheme == "https";
    setup.connectUrl = url.scheme + "://" + url.host + "/";
    setup.requestTarget = url.requestTarget();
    if (!proxyUrl.empty() && !setup.https)
        setup.requestTarget = url.scheme + "://" + url.host + setup.requestTarget;
    setup.headers.push_back("Host: " + url.host);
    setup.headers.push_back("User-Agent: " + std::string(kUserAgent));
    if (authorization)
        setup.headers.push_back("Authorization: " + *authorization);
    if (referer)
        setup.headers.push_back("Referer: " + *referer);
    setup.headers.push_back("Accept-Encoding: gzip");
    setup.proxy = proxyUrl;
    setup.trustFile = pool.trustFile();
    setup.trustDirectory = pool.trustDirectory();
    return setup;
}

// The cause of a send that ended before a final reply head.
std::string sendCause(const TransferState& state, const std::error_code& ec, bool ourTimeout,
                      std::chrono::milliseconds timeLimit)
{
    if (state.tls->plainHttpSeen())
        return std::string(kPlainHttpOnTls);
    if (ec == std::errc::timed_out)
        return std::string(kHandshakeTimedOut);
    if (ourTimeout)
        return timedOut(timeLimit);
    return transferFailureText(ec, state.errorBuffer);
}

// The final reply: its body, or why reading it failed.
Reply finalReply(TransferState& state, const std::error_code& ec, bool ourTimeout,
                 std::chrono::milliseconds timeLimit, const Url& url)
{
    std::string readFailure;
    if (state.bodyTooLarge)
        readFailure = bodyTooLarge();
    else if (state.gzip && !state.decoder.failure().empty())
        readFailure = state.decoder.failure();
    else if (isCurl(ec, CURLE_PARTIAL_FILE))
        readFailure = std::string(kUnexpectedEof);
    else if (ourTimeout)
        readFailure = timedOut(timeLimit);
    else if (ec)
        readFailure = transferFailureText(ec, state.errorBuffer);
    else if (state.gzip && !state.decoder.finish())
        readFailure = state.decoder.failure();
    return Reply(state.status, readFailure.empty() ? std::move(state.body) : std::string(), std::move(readFailure),
                 url);
}

} // namespace

RequestBuilding newGetRequest(std::string_view urlText)
{
    UrlReading reading = readUrl(urlText);
    RequestBuilding building;
    if (!reading.url) {
        building.failure = reading.failure;
        return building;
    }
    building.request = Request{std::move(*reading.url), std::nullopt};
    return building;
}

std::string basicAuthorization(std::string_view username, std::string_view password)
{
    std::string credentials(username);
    credentials += ':';
    credentials += password;
    return std::string(kBasic) + base64Encode(credentials);
}

void setBasicAuth(Request& request, std::string_view username, std::string_view password)
{
    request.authorization = basicAuthorization(username, password);
}

Reply::Reply(int status, std::string body, std::string readFailure, Url url)
    : status_(status), body_(std::move(body)), readFailure_(std::move(readFailure)), url_(std::move(url))
{
}

boost::asio::awaitable<BodyReading> Reply::readBody()
{
    BodyReading reading;
    if (!readFailure_.empty())
        reading.failure = readFailure_;
    else
        reading.body = std::move(body_);
    co_return reading;
}

void Reply::close()
{
    closed_ = true;
    body_.clear();
    body_.shrink_to_fit();
}

Client::Client(ConnectionPool& pool, std::chrono::milliseconds timeLimit, std::chrono::milliseconds handshakeLimit)
    : pool_(pool), timeLimit_(timeLimit), handshakeLimit_(handshakeLimit)
{
}

boost::asio::awaitable<Sending> Client::send(const Request& request)
{
    const auto deadline = Clock::now() + timeLimit_;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    Url url = request.url;
    std::optional<std::string> authorization = request.authorization;
    std::optional<std::string> referer;
    AuthorizationCarry carry(endpointOf(url));

    for (int requests = 1;; ++requests) {
        if (url.scheme != "http" && url.scheme != "https")
            co_return sendFailure(url, std::string(kUnsupportedScheme) + inQuotes(url.scheme));
        if (url.host.empty())
            co_return sendFailure(url, kNoHost);
        const bool https = url.scheme == "https";
        ProxyChoice proxy = chooseProxy(pool_.proxySettings(), url.scheme, url.hostname(), url.port());
        if (!proxy.failure.empty())
            co_return sendFailure(url, proxy.failure);

        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            co_return sendFailure(url, timedOut(timeLimit_));

        TransferSetup setup = transferSetup(url, authorization, referer, proxy.proxyUrl, pool_);
        setup.timeLimit = remaining;

        ConnectionPool::Lease lease(pool_, url.scheme + "://" + url.host + " " + proxy.proxyUrl);
        // HTTP/2 (possible on TLS) shares one connection among concurrent exchanges.
        setup.keepConnection = https || lease.keepsConnection();

        TransferState state;
        prepareTransfer(easy.get(), setup, state);
        std::function<bool()> overdue;
        if (https)
            overdue = [tls = state.tls, limit = handshakeLimit_] { return tls->handshakeOverdue(limit); };
        auto [ec] = co_await pool_.transfers().asyncPerform(easy.get(), std::move(overdue),
                                                            boost::asio::as_tuple(boost::asio::use_awaitable));

        const bool ourTimeout = isCurl(ec, CURLE_OPERATION_TIMEDOUT) &&
                                (remaining <= std::chrono::seconds(kConnectTimeLimitSeconds) ||
                                 Clock::now() + std::chrono::milliseconds(50) >= deadline);
        if (!state.headComplete)
            co_return sendFailure(url, sendCause(state, ec, ourTimeout, timeLimit_));
        if (!state.draining) {
            Sending sent;
            sent.reply.emplace(finalReply(state, ec, ourTimeout, timeLimit_, url));
            co_return sent;
        }

        // A redirect that is followed; its body has been dropped.
        auto location = state.header("Location");
        if (!location)
            co_return sendFailure(url, std::to_string(state.status) + std::string(kMissingLocation));
        UrlReading next = resolveReference(url, *location);
        if (!next.url)
            co_return sendFailure(url, std::string(kBadLocation) + inQuotes(*location) + ": " + next.failure);
        if (requests >= kMaxRequestsInChain)
            co_return sendFailure(*location, tooManyRedirects());

        if (!carry.carriedTo(endpointOf(*next.url)))
            authorization.reset();
        referer = refererFor(url.scheme, url.withoutUser(), next.url->scheme);
        url = std::move(*next.url);
    }
}

} // namespace quillfen::broker
