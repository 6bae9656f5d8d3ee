// The broker client: one GET with basic authentication, redirects followed, the final reply.
#include "broker/client.hpp"

#include "broker/error.hpp"
#include "broker/exchange.hpp"
#include "broker/proxy.hpp"
#include "text/text.hpp"

#include <memory>

namespace quillfen::broker {
namespace {

constexpr std::string_view kMethod = "Get";
constexpr std::string_view kUserAgent = "quillfen/" QUILLFEN_VERSION;
constexpr std::string_view kBasic = "Basic ";
constexpr std::string_view kUnsupportedScheme = "unsupported protocol scheme ";
constexpr std::string_view kNoHost = "http: no Host in request URL";
constexpr std::string_view kMissingLocation = " response missing Location header";
constexpr std::string_view kBadLocation = "failed to parse Location header ";
constexpr std::string_view kExchangeTimedOut = "broker exchange took longer than ";

using Clock = std::chrono::steady_clock;

// A time-out that libcurl reports this close to the deadline is the whole exchange's.
constexpr std::chrono::milliseconds kDeadlineSlack{50};

// "Get", the URL in double quotes and the cause.
text::Failure sendFailure(std::string_view url, std::string_view cause)
{
    return {std::string(kMethod) + " " + text::doubleQuoted(url) + ": " + std::string(cause), {}};
}

// The failure of a request to url: the URL written out with its password
// masked, and the cause with the host and port masked where they may be
// pieces of that password (the network layer names what it could not reach).
text::Failure sendFailure(const Url& url, std::string_view cause)
{
    return sendFailure(std::string_view(url.redacted()), url.maskedCause(cause));
}

std::string timedOut(std::chrono::milliseconds limit)
{
    return std::string(kExchangeTimedOut) + std::to_string(limit.count()) + " ms";
}

std::string tooManyRedirects()
{
    return "stopped after " + std::to_string(kMaxRequestsInChain) + " redirects";
}

Endpoint endpointOf(const Url& url)
{
    return {url.scheme, url.hostname(), url.port()};
}

// Why no request can go to url at all: a scheme other than http and https, or no host.
text::Result<> checkSendable(const Url& url)
{
    if (url.scheme != "http" && url.scheme != "https")
        return text::Failure{std::string(kUnsupportedScheme) + text::doubleQuoted(url.scheme), {}};
    if (url.host.empty())
        return text::Failure{std::string(kNoHost), {}};
    return {};
}

// A reply that the chain goes on from: a followed redirect, which either names
// the next URL or fails the send for the lack of one.
bool passesChainOn(int status, bool hasLocation)
{
    return isFollowedRedirect(status) && (hasLocation || requiresLocation(status));
}

// What one request of the chain sends: the request line's target (absolute
// through an HTTP proxy to a plain-HTTP broker) and the wire headers in order.
ExchangeRequest requestFor(const Url& url, const std::string& proxy, const std::optional<std::string>& authorization,
                           const std::optional<std::string>& referer)
{
    ExchangeRequest request;
    request.scheme = url.scheme;
    request.host = url.host;
    request.requestTarget = url.requestTarget();
    if (!proxy.empty() && url.scheme != "https")
        request.requestTarget = url.scheme + "://" + url.host + request.requestTarget;
    request.headers.push_back("Host: " + url.host);
    request.headers.push_back("User-Agent: " + std::string(kUserAgent));
    if (authorization)
        request.headers.push_back("Authorization: " + *authorization);
    if (referer)
        request.headers.push_back("Referer: " + *referer);
    request.headers.push_back("Accept-Encoding: gzip");
    request.proxy = proxy;
    request.passesOn = &passesChainOn;
    return request;
}

// Where a redirect reply sends the chain next: its Location resolved against
// url; or the send failure of a reply without one, of one that cannot be
// read, and of the redirect reply to the last request that a chain may hold.
text::Result<Url> redirectTarget(const Url& url, const ExchangeReply& reply, int requests)
{
    const auto location = reply.header("Location");
    if (!location)
        return sendFailure(url, std::to_string(reply.status) + std::string(kMissingLocation));
    auto next = resolveReference(url, *location);
    if (!next)
        return sendFailure(url, std::string(kBadLocation) + text::doubleQuoted(*location) + ": " + next.error().text);
    if (requests >= kMaxRequestsInChain)
        return sendFailure(*location, tooManyRedirects()); // the Location as received, nothing masked
    return next;
}

std::string canonicalAddress(const Endpoint& e)
{
    std::string out = text::lowerAscii(e.hostname);
    out += ':';
    out += e.port.empty() ? defaultPort(e.scheme) : std::string_view(e.port);
    return out;
}

} // namespace

Client::Client(ConnectionPool& pool, std::chrono::milliseconds timeLimit, std::chrono::milliseconds handshakeLimit)
    : pool_(pool), timeLimit_(timeLimit), handshakeLimit_(handshakeLimit)
{
}

boost::asio::awaitable<text::Result<Reply>> Client::get(std::string urlText, Credentials credentials)
{
    auto url = readUrl(urlText);
    if (!url)
        co_return url.error();
    co_return co_await send(std::move(*url), basicAuthorization(credentials.username, credentials.password));
}

boost::asio::awaitable<text::Result<Reply>> Client::send(Url url, std::string basic)
{
    const auto deadline = Clock::now() + timeLimit_;
    // The requests of the chain share one handle, one after another.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    std::optional<std::string> authorization = std::move(basic);
    std::optional<std::string> referer;
    AuthorizationCarry carry(endpointOf(url));

    for (int requests = 1;; ++requests) {
        if (auto sendable = checkSendable(url); !sendable)
            co_return sendFailure(url, sendable.error().text);
        auto proxy = chooseProxy(pool_.proxySettings(), url.scheme, url.hostname(), url.port());
        if (!proxy)
            co_return sendFailure(url, proxy.error().text);
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            co_return sendFailure(url, timedOut(timeLimit_));

        ExchangeRequest request = requestFor(url, *proxy, authorization, referer);
        request.timeLimit = remaining;
        request.handshakeLimit = handshakeLimit_;
        auto hop = co_await pool_.exchange(easy.get(), std::move(request));

        // libcurl times out at its connect limit as well as at the whole
        // exchange's: with no more than the connect limit left, or at the
        // deadline, it was the whole exchange's, and the failure says so.
        const bool deadlinePassed = remaining <= std::chrono::seconds(kConnectTimeLimitSeconds) ||
                                    Clock::now() + kDeadlineSlack >= deadline;
        const auto cause = [&](const text::Failure& failure) {
            return failure.code == Error::timedOut && deadlinePassed ? timedOut(timeLimit_) : failure.text;
        };
        if (!hop)
            co_return sendFailure(url, cause(hop.error()));
        if (!hop->passedOn) {
            Reply reply{hop->status, std::move(hop->body), std::move(url)};
            if (!reply.body)
                reply.body = text::Failure{cause(reply.body.error()), {}};
            co_return reply;
        }

        // A redirect that is followed; its body has been dropped.
        auto next = redirectTarget(url, *hop, requests);
        if (!next)
            co_return next.error();
        if (!carry.carriedTo(endpointOf(*next)))
            authorization.reset();
        referer = refererFor(url.scheme, url.withoutUser(), next->scheme);
        url = std::move(*next);
    }
}

std::string base64Encode(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string basicAuthorization(std::string_view username, std::string_view password)
{
    std::string credentials(username);
    credentials += ':';
    credentials += password;
    return std::string(kBasic) + base64Encode(credentials);
}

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
    return child.size() > parent.size() && child[child.size() - parent.size() - 1] == '.' &&
           child.compare(child.size() - parent.size(), parent.size(), parent) == 0;
}

bool AuthorizationCarry::carriedTo(const Endpoint& next)
{
    if (!dropped_ && !authorizationForwarded(first_, next))
        dropped_ = true;
    return !dropped_;
}

std::optional<std::string> refererFor(std::string_view fromScheme, std::string fromWithoutUser,
                                      std::string_view toScheme)
{
    if (fromScheme == "https" && toScheme == "http")
        return std::nullopt;
    return fromWithoutUser;
}

} // namespace quillfen::broker
