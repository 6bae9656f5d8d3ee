// One HTTP exchange over libcurl's multi interface driven by Asio, and the shared connection pool.
#include "broker/exchange.hpp"

#include "broker/error.hpp"
#include "broker/gzip.hpp"
#include "text/text.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <system_error>
#include <unordered_map>

namespace quillfen::broker {
namespace {

constexpr std::string_view kPlainHttpOnTls = "http: server gave HTTP response to HTTPS client";
constexpr std::string_view kHandshakeTimedOut = "TLS handshake timeout";
constexpr std::string_view kBodyTooLarge = "broker reply body larger than ";

// Beyond this an announced length only grows the buffer as bytes arrive; a
// body longer than it is not read anyway.
constexpr std::size_t kLargestReservation = kLargestReplyBody;
constexpr std::size_t kFirstBodyBuffer = 512;

using Headers = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> findHeader(const Headers& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (text::equalsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

// A part of a header line as libcurl hands the line over: blanks go from its
// front, blanks and the line end from its back. Not trimBlanksAndLineEnds: a
// carriage return at the front is a byte of the header itself, and a
// Location that begins with one must stay unreadable rather than be followed.
std::string_view headerLinePart(std::string_view part)
{
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t' || part.back() == '\r' || part.back() == '\n'))
        part.remove_suffix(1);
    return text::trimBlanks(part);
}

// ---- The TLS handshake watch ------------------------------------------------------------

// What one transfer's new TLS connection showed: whether the peer answered in
// plain HTTP, and how long the handshake has been running. Written by
// OpenSSL's callbacks and read on the transfers' strand.
class TlsWatch {
public:
    // A received record header read "HTTP/": the peer speaks plain HTTP.
    bool plainHttpSeen() const { return plainHttp_.load(); }

    // A handshake began and has not finished for longer than limit.
    bool handshakeOverdue(std::chrono::steady_clock::duration limit) const
    {
        auto started = startedAt_.load();
        if (started == 0 || done_.load())
            return false;
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return now - started > limit.count();
    }

    void notePlainHttp() { plainHttp_.store(true); }
    void noteHandshakeStart()
    {
        // Only the first handshake of the connection counts.
        std::chrono::steady_clock::rep none = 0;
        startedAt_.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
    }
    void noteHandshakeDone() { done_.store(true); }

private:
    std::atomic<bool> plainHttp_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::chrono::steady_clock::rep> startedAt_{0}; // 0: not begun
};

using HeldWatch = std::shared_ptr<TlsWatch>;

void freeHeldWatch(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<HeldWatch*>(pointer);
}

int heldWatchIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeHeldWatch);
    return index;
}

TlsWatch* watchOf(const SSL* ssl)
{
    auto* held = static_cast<HeldWatch*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), heldWatchIndex()));
    return held ? held->get() : nullptr;
}

void onTlsMessage(int writing, int, int contentType, const void* bytes, size_t length, SSL* ssl, void*)
{
    if (writing || contentType != SSL3_RT_HEADER || length < 5 || !SSL_in_init(ssl))
        return;
    if (std::memcmp(bytes, "HTTP/", 5) != 0)
        return;
    if (TlsWatch* watch = watchOf(ssl))
        watch->notePlainHttp();
}

void onTlsInfo(const SSL* ssl, int where, int)
{
    TlsWatch* watch = watchOf(ssl);
    if (!watch)
        return;
    if (where & SSL_CB_HANDSHAKE_START)
        watch->noteHandshakeStart();
    if (where & SSL_CB_HANDSHAKE_DONE)
        watch->noteHandshakeDone();
}

// Hooks watch into an OpenSSL SSL_CTX* (as libcurl hands it over for each
// new connection); the context keeps its own reference to watch.
void attachTlsWatch(void* sslContext, std::shared_ptr<TlsWatch> watch)
{
    auto* context = static_cast<SSL_CTX*>(sslContext);
    delete static_cast<HeldWatch*>(SSL_CTX_get_ex_data(context, heldWatchIndex()));
    auto* held = new HeldWatch(std::move(watch));
    if (SSL_CTX_set_ex_data(context, heldWatchIndex(), held) != 1) {
        delete held;
        return;
    }
    SSL_CTX_set_msg_callback(context, &onTlsMessage);
    SSL_CTX_set_info_callback(context, &onTlsInfo);
}

// ---- One transfer: the easy handle's settings and what its callbacks collect ------------

// What the reply to one request turned out to be, filled by the callbacks.
struct TransferState {
    explicit TransferState(bool (*passesOnRule)(int, bool)) : passesOn(passesOnRule) { errorBuffer[0] = '\0'; }
    ~TransferState()
    {
        curl_slist_free_all(headerList);
        curl_slist_free_all(proxyHeaderList);
    }
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;

    bool (*passesOn)(int, bool);
    CURL* easy = nullptr;
    bool keepNewConnection = true;
    int status = 0;
    bool headComplete = false; // the final (non-1xx) head has arrived
    bool passedOn = false;     // its body is dropped
    std::size_t drained = 0;
    bool gzip = false;
    Headers headers; // of the last head
    std::optional<GzipDecoder> decoder; // made when the final head says gzip
    text::Result<> decoding;            // the decoder's first failure
    std::string body;
    bool bodyTooLarge = false; // the body outgrew kLargestReplyBody; the transfer was stopped
    std::shared_ptr<TlsWatch> tls = std::make_shared<TlsWatch>();
    char errorBuffer[CURL_ERROR_SIZE];
    curl_slist* headerList = nullptr;
    curl_slist* proxyHeaderList = nullptr;
};

std::optional<std::size_t> announcedLength(const TransferState& state)
{
    auto value = findHeader(state.headers, "Content-Length");
    if (!value)
        return std::nullopt;
    std::size_t length = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (ec != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

// At the end of the final head: decide whether the body is kept or dropped.
// Returns false to stop the transfer (a dropped body too long to read).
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
    const bool hasLocation = findHeader(state.headers, "Location").has_value();
    state.passedOn = state.passesOn && state.passesOn(state.status, hasLocation);
    auto length = announcedLength(state);
    if (state.passedOn)
        return !length || *length <= kDroppedBodyLimit;
    auto coding = findHeader(state.headers, "Content-Encoding");
    state.gzip = coding && text::equalsIgnoringCase(*coding, "gzip");
    if (state.gzip) {
        auto decoder = GzipDecoder::make(kLargestReplyBody); // stops inflating past the bound
        if (decoder)
            state.decoder.emplace(std::move(*decoder));
        else
            state.decoding = decoder.error();
    }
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
    if (headerLinePart(line).empty()) {
        if (state.status >= 200 && !headEnded(state))
            return 0;
        return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        state.headers.emplace_back(std::string(headerLinePart(line.substr(0, colon))),
                                   std::string(headerLinePart(line.substr(colon + 1))));
    return length;
}

// The body so far dropped: it can never be more than the bound.
void dropBody(TransferState& state)
{
    state.bodyTooLarge = true;
    std::string().swap(state.body);
}

size_t onBody(char* data, size_t size, size_t count, void* userData)
{
    auto& state = *static_cast<TransferState*>(userData);
    std::size_t length = size * count;
    if (state.passedOn) {
        state.drained += length;
        return state.drained > kDroppedBodyLimit ? 0 : length;
    }
    if (state.gzip) {
        if (state.decoding)
            state.decoding = state.decoder->feed(std::string_view(data, length), state.body);
        if (!state.decoding) {
            if (state.decoding.error().code == Error::bodyTooLarge)
                dropBody(state);
            return 0;
        }
    } else {
        // A plain body is bounded here; the decoder bounds what it inflates itself.
        state.body.append(data, length);
        if (state.body.size() > kLargestReplyBody) {
            dropBody(state);
            return 0;
        }
    }
    return length;
}

CURLcode onSslContext(CURL*, void* sslContext, void* userData)
{
    auto& state = *static_cast<TransferState*>(userData);
    attachTlsWatch(sslContext, state.tls);
    return CURLE_OK;
}

// Where a transfer connects and what it trusts: pool-wide.
struct Trust {
    const std::string& file;
    const std::string& directory;
};

// Sets every option of easy for one request; state collects its reply and
// must outlive the transfer.
void prepareTransfer(CURL* easy, const ExchangeRequest& request, bool keepConnection, const Trust& trust,
                     TransferState& state)
{
    const bool https = request.scheme == "https";
    const std::string connectUrl = request.scheme + "://" + request.host + "/";
    for (const auto& line : request.headers)
        state.headerList = curl_slist_append(state.headerList, line.c_str());
    // curl adds "Accept: */*" of its own unless told to leave it out.
    state.headerList = curl_slist_append(state.headerList, "Accept:");
    // Likewise "Proxy-Connection" on requests through a proxy.
    state.proxyHeaderList = curl_slist_append(state.proxyHeaderList, "Proxy-Connection:");

    curl_easy_setopt(easy, CURLOPT_URL, connectUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, request.requestTarget.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state.headerList);
    curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(easy, CURLOPT_PROXYHEADER, state.proxyHeaderList);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // The proxy is ours to choose: an empty text keeps curl from reading the
    // proxy variables, and an empty no-proxy list from reading NO_PROXY.
    curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeLimitSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeLimit.count())));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 0L);
    state.easy = easy;
    state.keepNewConnection = keepConnection;
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);

    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     https ? static_cast<long>(CURL_HTTP_VERSION_2TLS) : static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A new TLS connection waits for one being opened to the same broker, to
    // share it when the broker chooses HTTP/2.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, https ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trust.file.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, trust.file.c_str());
    if (!trust.directory.empty())
        curl_easy_setopt(easy, CURLOPT_CAPATH, trust.directory.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &state);

    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
}

// ---- How a transfer ended, as a failure text --------------------------------------------

// How libcurl ended a transfer: its result, or the multi handle's refusal to
// take the transfer, or the handshake watch's verdict that it took too long.
struct TransferEnd {
    CURLcode result = CURLE_OK;
    CURLMcode refusal = CURLM_OK;
    bool handshakeOverdue = false;

    bool failed() const { return result != CURLE_OK || refusal != CURLM_OK || handshakeOverdue; }
};

// The text of how a transfer ended: curl's detailed message for it when there
// is one, else the general text of the code.
std::string endText(const TransferEnd& end, const TransferState& state)
{
    if (state.errorBuffer[0] != '\0')
        return state.errorBuffer;
    if (end.result != CURLE_OK)
        return curl_easy_strerror(end.result);
    if (end.refusal != CURLM_OK)
        return curl_multi_strerror(end.refusal);
    if (end.handshakeOverdue)
        return std::make_error_code(std::errc::timed_out).message();
    return std::error_code().message();
}

// The cause of a transfer that ended before a final reply head.
text::Failure sendCause(const TransferEnd& end, const TransferState& state)
{
    if (state.tls->plainHttpSeen())
        return {std::string(kPlainHttpOnTls), {}};
    if (end.handshakeOverdue)
        return {std::string(kHandshakeTimedOut), {}};
    if (end.result == CURLE_OPERATION_TIMEDOUT)
        return {endText(end, state), Error::timedOut};
    return {endText(end, state), {}};
}

// The body of a final reply, or why reading it failed.
text::Result<std::string> bodyOf(const TransferEnd& end, TransferState& state)
{
    if (state.bodyTooLarge)
        return text::Failure{std::string(kBodyTooLarge) + std::to_string(kLargestReplyBody) + " bytes",
                             Error::bodyTooLarge};
    if (state.gzip && !state.decoding)
        return state.decoding.error();
    if (end.result == CURLE_PARTIAL_FILE)
        return text::Failure{std::string(kUnexpectedEof), {}};
    if (end.result == CURLE_OPERATION_TIMEDOUT)
        return text::Failure{endText(end, state), Error::timedOut};
    if (end.failed())
        return text::Failure{endText(end, state), {}};
    if (state.gzip)
        if (auto finished = state.decoder->finish(); !finished)
            return finished.error();
    return text::Result<std::string>(boost::system::in_place_value, std::move(state.body));
}

CURLcode initialiseCurlOnce()
{
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

} // namespace

// ---- The multi handle, driven by the event loop -----------------------------------------

// Owns one CURLM handle (and with it the connection cache) and runs easy
// transfers on it without blocking any thread: socket readiness and the
// multi's timer come from the event loop, and every curl call runs on one
// strand.
class ConnectionPool::Transfers {
public:
    using Completion = asio::any_completion_handler<void(TransferEnd)>;
    static constexpr std::chrono::milliseconds kOverdueCheckInterval{100};

    explicit Transfers(asio::any_io_executor executor)
        : strand_(asio::make_strand(executor)), timer_(strand_), overdueTimer_(strand_), multi_(curl_multi_init())
    {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Transfers::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Transfers::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnectionsKept);
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    }
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    // Runs the prepared easy handle to its end and completes, on the
    // handler's executor, with how it ended. The caller leaves the handle
    // alone until then. overdue (may be empty) is asked on the strand every
    // kOverdueCheckInterval; when it says yes the transfer is dropped.
    template <typename Token>
    auto asyncPerform(CURL* easy, std::function<bool()> overdue, Token&& token)
    {
        return asio::async_initiate<Token, void(TransferEnd)>(
            [this](auto handler, CURL* e, std::function<bool()> check) {
                asio::any_io_executor resumeOn = asio::get_associated_executor(handler, strand_);
                start(e, Pending{Completion(std::move(handler)), std::move(resumeOn), std::move(check)});
            },
            token, easy, std::move(overdue));
    }

private:
    // The event-loop watch of one socket that curl asked to be told about.
    struct Watch {
        explicit Watch(const asio::any_io_executor& executor) : descriptor(executor) {}
        ~Watch()
        {
            // The socket belongs to curl: stop watching, never close it here.
            if (descriptor.is_open())
                descriptor.release();
        }
        asio::posix::stream_descriptor descriptor;
        int what = 0;         // CURL_POLL_IN / OUT / INOUT
        bool reading = false; // a readable wait is outstanding
        bool writing = false; // a writable wait is outstanding
        bool active = true;   // false once curl dropped the socket
    };
    // A transfer's completion and the executor it resumes on (kept busy meanwhile).
    struct Pending {
        Completion handler;
        asio::any_io_executor resumeOn;
        std::function<bool()> overdue;
    };

    void start(CURL* easy, Pending pending);
    void act(curl_socket_t socket, int events);
    void collectFinished();
    void checkOverdue();
    void arm(curl_socket_t socket, const std::shared_ptr<Watch>& watch);
    bool actIfReady(curl_socket_t socket, const std::shared_ptr<Watch>& watch, bool wantIn, bool wantOut);
    void waitFor(curl_socket_t socket, const std::shared_ptr<Watch>& watch,
                 asio::posix::descriptor_base::wait_type type, bool Watch::*pending, int event);
    static void complete(Pending pending, TransferEnd end);
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long milliseconds, void* self);

    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    asio::steady_timer overdueTimer_;
    bool checking_ = false; // overdueTimer_ is running
    CURLM* multi_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    std::unordered_map<CURL*, Pending> pending_;
};

ConnectionPool::Transfers::~Transfers()
{
    for (auto& [easy, pending] : pending_)
        curl_multi_remove_handle(multi_, easy);
    pending_.clear();
    curl_multi_cleanup(multi_);
    for (auto& [socket, watch] : watches_)
        watch->active = false;
    watches_.clear();
    timer_.cancel();
    overdueTimer_.cancel();
}

void ConnectionPool::Transfers::complete(Pending pending, TransferEnd end)
{
    auto executor = pending.resumeOn;
    asio::post(executor, [handler = std::move(pending.handler), end]() mutable { std::move(handler)(end); });
}

void ConnectionPool::Transfers::start(CURL* easy, Pending pending)
{
    // The caller's context stays busy until the transfer completes.
    pending.resumeOn = asio::prefer(pending.resumeOn, asio::execution::outstanding_work.tracked);
    asio::post(strand_, [this, easy, pending = std::move(pending)]() mutable {
        CURLMcode rc = curl_multi_add_handle(multi_, easy);
        if (rc != CURLM_OK) {
            complete(std::move(pending), TransferEnd{.refusal = rc});
            return;
        }
        bool watched = static_cast<bool>(pending.overdue);
        pending_.emplace(easy, std::move(pending));
        if (watched && !checking_) {
            checking_ = true;
            checkOverdue();
        }
    });
}

// Runs while some pending transfer has an overdue check.
void ConnectionPool::Transfers::checkOverdue()
{
    overdueTimer_.expires_after(kOverdueCheckInterval);
    overdueTimer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec) {
            checking_ = false;
            return;
        }
        bool watched = false;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.overdue && it->second.overdue()) {
                curl_multi_remove_handle(multi_, it->first);
                Pending pending = std::move(it->second);
                it = pending_.erase(it);
                complete(std::move(pending), TransferEnd{.handshakeOverdue = true});
                continue;
            }
            watched = watched || static_cast<bool>(it->second.overdue);
            ++it;
        }
        if (watched)
            checkOverdue();
        else
            checking_ = false;
    });
}

void ConnectionPool::Transfers::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    collectFinished();
}

void ConnectionPool::Transfers::collectFinished()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        curl_multi_remove_handle(multi_, easy);
        auto it = pending_.find(easy);
        if (it == pending_.end())
            continue;
        Pending pending = std::move(it->second);
        pending_.erase(it);
        complete(std::move(pending), TransferEnd{.result = result});
    }
}

// Waits for what curl wants of the socket. The loop reports readiness by
// edge, and curl may leave bytes unread: a socket that is ready already is
// handed to curl again at once instead of waiting for an edge that never comes.
void ConnectionPool::Transfers::arm(curl_socket_t socket, const std::shared_ptr<Watch>& watch)
{
    if (!watch->active)
        return;
    const bool wantIn = (watch->what & CURL_POLL_IN) && !watch->reading;
    const bool wantOut = (watch->what & CURL_POLL_OUT) && !watch->writing;
    if (!wantIn && !wantOut)
        return;
    if (actIfReady(socket, watch, wantIn, wantOut))
        return;
    if (wantIn)
        waitFor(socket, watch, asio::posix::descriptor_base::wait_read, &Watch::reading, CURL_CSELECT_IN);
    if (wantOut)
        waitFor(socket, watch, asio::posix::descriptor_base::wait_write, &Watch::writing, CURL_CSELECT_OUT);
}

// Hands the socket to curl on the strand when it is ready already for what is
// wanted of it; false when it is not.
bool ConnectionPool::Transfers::actIfReady(curl_socket_t socket, const std::shared_ptr<Watch>& watch, bool wantIn,
                                           bool wantOut)
{
    pollfd probe{socket, static_cast<short>((wantIn ? POLLIN : 0) | (wantOut ? POLLOUT : 0)), 0};
    if (::poll(&probe, 1, 0) <= 0)
        return false;
    int events = 0;
    if (wantIn && (probe.revents & (POLLIN | POLLHUP | POLLERR)))
        events |= CURL_CSELECT_IN;
    if (wantOut && (probe.revents & (POLLOUT | POLLHUP | POLLERR)))
        events |= CURL_CSELECT_OUT;
    if (probe.revents & POLLERR)
        events |= CURL_CSELECT_ERR;
    if (events == 0)
        return false;
    watch->reading = watch->reading || wantIn;
    watch->writing = watch->writing || wantOut;
    asio::post(strand_, [this, socket, watch, events, wantIn, wantOut] {
        if (wantIn)
            watch->reading = false;
        if (wantOut)
            watch->writing = false;
        if (!watch->active)
            return;
        act(socket, events);
        arm(socket, watch);
    });
    return true;
}

// Waits on the event loop for the socket to become readable or writable
// (`type`), `pending` marking the wait as outstanding, and then hands it to
// curl with `event`.
void ConnectionPool::Transfers::waitFor(curl_socket_t socket, const std::shared_ptr<Watch>& watch,
                                        asio::posix::descriptor_base::wait_type type, bool Watch::*pending, int event)
{
    (*watch).*pending = true;
    watch->descriptor.async_wait(type, [this, socket, watch, pending, event](const boost::system::error_code& ec) {
        (*watch).*pending = false;
        if (ec || !watch->active)
            return;
        act(socket, event);
        arm(socket, watch);
    });
}

int ConnectionPool::Transfers::onSocket(CURL*, curl_socket_t socket, int what, void* selfPointer, void*)
{
    auto* self = static_cast<Transfers*>(selfPointer);
    auto it = self->watches_.find(socket);
    if (what == CURL_POLL_REMOVE) {
        if (it != self->watches_.end()) {
            it->second->active = false;
            it->second->descriptor.release();
            self->watches_.erase(it);
        }
        return 0;
    }
    std::shared_ptr<Watch> watch;
    if (it == self->watches_.end()) {
        watch = std::make_shared<Watch>(self->strand_);
        boost::system::error_code ec;
        watch->descriptor.assign(socket, ec);
        if (ec)
            return -1; // curl fails the transfers that use this socket
        self->watches_.emplace(socket, watch);
    } else {
        watch = it->second;
    }
    watch->what = what;
    self->arm(socket, watch);
    return 0;
}

int ConnectionPool::Transfers::onTimer(CURLM*, long milliseconds, void* selfPointer)
{
    auto* self = static_cast<Transfers*>(selfPointer);
    if (milliseconds < 0) {
        self->timer_.cancel();
        return 0;
    }
    self->timer_.expires_after(std::chrono::milliseconds(milliseconds));
    self->timer_.async_wait([self](const boost::system::error_code& ec) {
        if (!ec)
            self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

// ---- The pool ---------------------------------------------------------------------------

// Counts an exchange with a broker address (scheme, host, port, proxy) while
// it lasts. keepsConnection() is false for the third and every further
// exchange that runs at the same time with one address: its connection is
// closed afterwards, so that at most two stay idle.
class ConnectionPool::Lease {
public:
    Lease(ConnectionPool& pool, std::string address) : pool_(pool), address_(std::move(address))
    {
        std::lock_guard lock(pool_.busyMutex_);
        keeps_ = pool_.busy_[address_]++ < kIdleConnectionsPerAddress;
    }
    ~Lease()
    {
        std::lock_guard lock(pool_.busyMutex_);
        if (--pool_.busy_[address_] == 0)
            pool_.busy_.erase(address_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    bool keepsConnection() const { return keeps_; }

private:
    ConnectionPool& pool_;
    std::string address_;
    bool keeps_;
};

std::optional<std::string> ExchangeReply::header(std::string_view name) const
{
    return findHeader(headers, name);
}

ConnectionPool::ConnectionPool(asio::any_io_executor executor, const Environment& env)
    : transfers_((initialiseCurlOnce(), std::make_unique<Transfers>(executor))),
      proxy_(proxySettingsFrom(env)),
      trustFile_(valueOf(env, "SSL_CERT_FILE")),
      trustDirectory_(valueOf(env, "SSL_CERT_DIR"))
{
}

ConnectionPool::~ConnectionPool() = default;

asio::awaitable<text::Result<ExchangeReply>> ConnectionPool::exchange(CURL* easy, ExchangeRequest request)
{
    const bool https = request.scheme == "https";
    Lease lease(*this, request.scheme + "://" + request.host + " " + request.proxy);
    TransferState state(request.passesOn);
    // HTTP/2 (possible on TLS) shares one connection among concurrent exchanges.
    prepareTransfer(easy, request, https || lease.keepsConnection(), {trustFile_, trustDirectory_}, state);
    std::function<bool()> overdue;
    if (https)
        overdue = [tls = state.tls, limit = request.handshakeLimit] { return tls->handshakeOverdue(limit); };
    const TransferEnd end = co_await transfers_->asyncPerform(easy, std::move(overdue), asio::use_awaitable);

    if (!state.headComplete)
        co_return sendCause(end, state);
    ExchangeReply reply;
    reply.status = state.status;
    reply.passedOn = state.passedOn;
    // The body of a reply that passes the chain on was dropped, and so was
    // whatever ended its reading early.
    if (!state.passedOn)
        reply.body = bodyOf(end, state);
    reply.headers = std::move(state.headers);
    co_return reply;
}

ConnectionPool& sharedPool(const asio::any_io_executor& executor)
{
    // Lives until the process ends; never destroyed, so no transfer outlives it.
    static ConnectionPool* const pool = new ConnectionPool(executor, processEnvironment());
    return *pool;
}

} // namespace quillfen::broker
