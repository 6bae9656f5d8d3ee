// One HTTP request and its reply over a libcurl easy handle: the handle's
// settings and what its callbacks collect.
#include "broker/transfer.hpp"

#include "broker/redirect_policy.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quillfen::broker {
namespace {

// Beyond this an announced length only grows the buffer as bytes arrive; a
// body longer than it is not read anyway.
constexpr std::size_t kLargestReservation = kLargestReplyBody;
constexpr std::size_t kFirstBodyBuffer = 512;

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::size_t> announcedLength(const TransferState& state)
{
    auto value = state.header("Content-Length");
    if (!value)
        return std::nullopt;
    std::size_t length = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (ec != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

// At the end of the final head: decide whether the body is kept or drained.
// Returns false to stop the transfer (a redirect body too long to drain).
bool headEnded(TransferState& state)
{
    state.headComplete = true;
    // A connection that this request opened, and that the pool would keep as
    // one idle connection too many, is closed when the transfer ends. A reused
    // one goes back as it came.
    long opened = 0;
    if (!state.keepNewConnection && curl_easy_getinfo(state.easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK &&
        opened > 0)
        curl_easy_setopt(state.easy, CURLOPT_FORBID_REUSE, 1L);
    bool hasLocation = state.header("Location").has_value();
    state.draining = isFollowedRedirect(state.status) && (hasLocation || requiresLocation(state.status));
    auto length = announcedLength(state);
    if (state.draining)
        return !length || *length <= kRedirectBodyDrainLimit;
    auto coding = state.header("Content-Encoding");
    state.gzip = coding && equalsIgnoringCase(*coding, "gzip");
    state.body.reserve(!state.gzip && length ? std::min(*length, kLargestReservation) : kFirstBodyBuffer);
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* userData)
{
    auto& state = *static_cast<TransferState*>(userData);
    std::size_t length = size * count;
    if (state.headComplete)
        return length; // trailers
    std::string_view line(data, length);
    if (line.substr(0, 5) == "HTTP/") {
        state.headers.clear();
        auto space = line.find(' ');
        int status = 0;
        if (space != std::string_view::npos && line.size() >= space + 4)
            std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
        state.status = status;
        return length;
    }
    if (trimmed(line).empty()) {
        if (state.status >= 200 && !headEnded(state))
            return 0;
        return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        state.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                   std::string(trimmed(line.substr(colon + 1))));
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* userData)
{
    auto& state = *static_cast<TransferState*>(userData);
    std::size_t length = size * count;
    if (state.draining) {
        state.drained += length;
        return state.drained > kRedirectBodyDrainLimit ? 0 : length;
    }
    if (state.gzip) {
        if (!state.decoder.feed(std::string_view(data, length), state.body)) {
            state.bodyTooLarge = state.decoder.outputTooLarge();
            if (state.bodyTooLarge)
                std::string().swap(state.body);
            return 0;
        }
    } else {
        state.body.append(data, length);
    }
    if (state.body.size() > kLargestReplyBody) {
        state.bodyTooLarge = true;
        std::string().swap(state.body);
        return 0;
    }
    return length;
}

CURLcode onSslContext(CURL*, void* sslContext, void* userData)
{
    auto& state = *static_cast<TransferState*>(userData);
    attachTlsWatch(sslContext, state.tls);
    return CURLE_OK;
}

} // namespace

TransferState::TransferState() : tls(std::make_shared<TlsWatch>())
{
    errorBuffer[0] = '\0';
}

TransferState::~TransferState()
{
    curl_slist_free_all(headerList);
    curl_slist_free_all(proxyHeaderList);
}

std::optional<std::string> TransferState::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

void prepareTransfer(CURL* easy, const TransferSetup& setup, TransferState& state)
{
    for (const auto& line : setup.headers)
        state.headerList = curl_slist_append(state.headerList, line.c_str());
    // curl adds "Accept: */*" of its own unless told to leave it out.
    state.headerList = curl_slist_append(state.headerList, "Accept:");
    // Likewise "Proxy-Connection" on requests through a proxy.
    state.proxyHeaderList = curl_slist_append(state.proxyHeaderList, "Proxy-Connection:");

    curl_easy_setopt(easy, CURLOPT_URL, setup.connectUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, setup.requestTarget.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state.headerList);
    curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(easy, CURLOPT_PROXYHEADER, state.proxyHeaderList);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // The proxy is ours to choose: an empty text keeps curl from reading the
    // proxy variables, and an empty no-proxy list from reading NO_PROXY.
    curl_easy_setopt(easy, CURLOPT_PROXY, setup.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeLimitSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, setup.timeLimit.count())));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 0L);
    state.easy = easy;
    state.keepNewConnection = setup.keepConnection;
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);

    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     setup.https ? static_cast<long>(CURL_HTTP_VERSION_2TLS) : static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A new TLS connection waits for one being opened to the same broker, to
    // share it when the broker chooses HTTP/2.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, setup.https ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!setup.trustFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, setup.trustFile.c_str());
    if (!setup.trustDirectory.empty())
        curl_easy_setopt(easy, CURLOPT_CAPATH, setup.trustDirectory.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &state);

    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
}

} // namespace quillfen::broker
