// A client connection: its task (read a head, dispatch, run the handler, complete the
// response, keep the connection or close it), its byte stream, and the reading away of a
// request body that nothing else reads.
#include "http/connection.hpp"

#include "http/answers.hpp"
#include "http/response.hpp"
#include "log/logger.hpp"
#include "text/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <execinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

// Results of co_await are kept in a variable before they are tested: GCC 12 miscompiles a
// co_await inside a condition (a resumed frame traps).

constexpr std::chrono::milliseconds lingerTime{500};

// A chunk-size line (or trailer line) may not be longer than this.
constexpr std::size_t maxFramingLine = 4096;

// Query parsers used to take ";" as a separator like "&"; they no longer do. The server says so
// for every request whose query holds one, although no handler here reads the query: a client
// that still writes ";" learns why a parameter it meant has no effect.
constexpr std::string_view semicolonWarning =
    "http: the query of this request contains \";\", which no longer separates its parts; "
    "parts of such a query may be dropped when it is parsed";

constexpr std::string_view faultPrefix = "http: handler fault serving ";
constexpr std::string_view unknownFault = "unknown fault";
constexpr int maxFaultFrames = 64;
// The most a fault's trace may take in its log line.
constexpr std::size_t maxFaultTrace = 64 * 1024;

// The size in a chunk-size line: hexadecimal digits before an optional ";extension". Blanks may
// stand between the size and an extension, never before the size.
std::optional<std::uint64_t> chunkSize(std::string_view line)
{
    line = line.substr(0, line.find(';'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.empty() || line.size() > 16)
        return std::nullopt;
    std::uint64_t size = 0;
    for (char c : line) {
        const int digit = text::hexValue(c);
        if (digit < 0)
            return std::nullopt;
        size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    return size;
}

// ---- The handler-fault log line ----

std::string describe(std::exception_ptr fault)
{
    try {
        if (fault)
            std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return std::string(unknownFault);
}

// The frames of the calling task, one per line.
std::string currentTrace()
{
    void* frames[maxFaultFrames];
    int count = ::backtrace(frames, maxFaultFrames);
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string trace;
    for (int i = 0; i < count; ++i) {
        trace.append("\t");
        if (symbols)
            trace.append(symbols.get()[i]);
        trace.append("\n");
    }
    return trace;
}

// "http: handler fault serving <client>: <fault>", a line break and a trace of the connection
// task, at most 64 KiB of it.
std::string handlerFaultMessage(std::string_view clientAddress, std::exception_ptr fault)
{
    std::string message(faultPrefix);
    message.append(clientAddress).append(": ").append(describe(fault)).append("\n");
    std::string trace = currentTrace();
    if (trace.size() > maxFaultTrace)
        trace.resize(maxFaultTrace);
    message.append(trace);
    return message;
}

// ---- The connection task ----

// Reads the next request head into reader and answers a refused one. True when a head was
// read; false when the connection is to end (the head was refused, or the client has gone).
asio::awaitable<bool> readHead(ClientConnection& connection, RequestHeadReader& reader)
{
    while (true) {
        auto status = reader.examine(connection.pending());
        if (status == RequestHeadReader::Status::complete) {
            connection.consume(reader.headLength());
            co_return true;
        }
        if (status == RequestHeadReader::Status::refused) {
            auto sent = co_await connection.send(refusalAnswer(reader.refusal()));
            (void)sent; // the connection closes either way
            if (reader.refusal() == Refusal::headTooLarge)
                co_await connection.closeAfterLinger();
            co_return false;
        }
        auto failed = co_await connection.receive();
        if (failed)
            co_return false;
    }
}

// Runs what the router picked: the handler, or an answer of the server's own. A fault that
// escapes the handler is caught and handed back, so that it ends this connection alone.
asio::awaitable<std::exception_ptr> runRoute(const Route& route, ConnectionResponseWriter& writer,
                                             ClientConnection& connection, const RequestHead& head,
                                             bool awaitsContinue)
{
    std::exception_ptr fault;
    switch (route.kind) {
    case Route::Kind::handler:
        try {
            co_await (*route.handler)(writer, head.request);
        } catch (...) {
            fault = std::current_exception();
        }
        break;
    case Route::Kind::optionsStar:
        co_await answerOptionsStar(writer, connection, awaitsContinue);
        break;
    case Route::Kind::badStar:
        answerBadStar(writer, head);
        break;
    case Route::Kind::notFound:
        co_await answerNotFound(writer);
        break;
    case Route::Kind::redirect:
        co_await answerRedirect(writer, head.request, route.location);
        break;
    }
    co_return fault;
}

// Serves one request whose head has been read; true when the connection may take the next
// request.
asio::awaitable<bool> serveRequest(ClientConnection& connection, const RequestHead& head, const Router& router)
{
    const Request& request = head.request;
    connection.expectRequestBody(head);
    ConnectionResponseWriter writer(connection, head);

    bool awaitsContinue = false;
    if (head.expectation == Expectation::continue100) {
        awaitsContinue = head.atLeastHttp11() && !connection.requestBodyFinished();
        if (awaitsContinue)
            writer.awaitsContinue();
    } else if (head.expectation == Expectation::other) {
        answerExpectationFailed(writer);
        co_await writer.finish();
        co_return false;
    }

    std::exception_ptr fault = co_await runRoute(router.route(request), writer, connection, head, awaitsContinue);
    if (fault) {
        log::processLogger().log(handlerFaultMessage(request.remoteAddress, fault));
        co_return false;
    }
    if (request.rawQuery.find(';') != std::string::npos)
        log::processLogger().log(semicolonWarning);

    co_await writer.finish();
    co_return writer.keepsConnection() && connection.requestBodyFinished();
}

} // namespace

// ---- The byte stream ----

ClientConnection::ClientConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket))
{
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
}

void ClientConnection::consume(std::size_t n)
{
    start_ += n;
    if (start_ >= received_.size()) {
        // Nothing pending: give the memory back while the connection waits.
        std::string().swap(received_);
        start_ = 0;
    }
}

boost::system::error_code ClientConnection::readAvailable()
{
    if (start_ > 0 && start_ * 2 >= received_.size()) {
        received_.erase(0, start_);
        start_ = 0;
    }
    std::size_t before = received_.size();
    received_.resize(before + readSize);
    boost::system::error_code error;
    std::size_t n = socket_.read_some(asio::buffer(received_.data() + before, readSize), error);
    received_.resize(before + (error ? 0 : n));
    if (received_.empty())
        std::string().swap(received_); // hold no buffer while waiting
    return error;
}

asio::awaitable<std::error_code> ClientConnection::receive()
{
    while (true) {
        boost::system::error_code error = readAvailable();
        if (error != asio::error::would_block && error != asio::error::try_again)
            co_return error;
        auto [waitError] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, asTuple);
        if (waitError)
            co_return waitError;
    }
}

asio::awaitable<std::error_code> ClientConnection::send(std::string_view bytes)
{
    auto [error, written] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), asTuple);
    (void)written;
    co_return error;
}

asio::awaitable<void> ClientConnection::closeAfterLinger()
{
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    asio::steady_timer timer(socket_.get_executor(), lingerTime);
    co_await timer.async_wait(asTuple);
    close();
}

void ClientConnection::close()
{
    boost::system::error_code ignored;
    socket_.close(ignored);
}

// ---- Dropping an unread request body ----

void ClientConnection::expectRequestBody(const RequestHead& head)
{
    bodyFraming_ = head.framing;
    bodyRemaining_ = head.contentLength;
    bodyFinished_ = head.framing == BodyFraming::none;
}

asio::awaitable<BodyDrop> ClientConnection::dropRequestBody(std::uint64_t limit)
{
    if (bodyFinished_)
        co_return BodyDrop::dropped;
    BodyDrop outcome;
    if (bodyFraming_ == BodyFraming::length)
        outcome = co_await dropLength(limit);
    else
        outcome = co_await dropChunked(limit);
    bodyFinished_ = outcome == BodyDrop::dropped;
    co_return outcome;
}

asio::awaitable<bool> ClientConnection::skip(std::uint64_t n)
{
    while (n > 0) {
        if (pending().empty()) {
            auto failed = co_await receive();
            if (failed)
                co_return false;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, pending().size()));
        consume(take);
        n -= take;
    }
    co_return true;
}

asio::awaitable<BodyDrop> ClientConnection::dropLength(std::uint64_t limit)
{
    if (bodyRemaining_ > limit)
        co_return BodyDrop::tooLarge;
    bool done = co_await skip(bodyRemaining_);
    bodyRemaining_ = 0;
    co_return done ? BodyDrop::dropped : BodyDrop::broken;
}

asio::awaitable<std::optional<std::string>> ClientConnection::readFramingLine()
{
    std::size_t end;
    while ((end = pending().find('\n')) == std::string_view::npos) {
        if (pending().size() > maxFramingLine)
            co_return std::nullopt;
        auto failed = co_await receive();
        if (failed)
            co_return std::nullopt;
    }
    if (end > maxFramingLine)
        co_return std::nullopt;
    std::string line(withoutCarriageReturn(pending().substr(0, end)));
    consume(end + 1);
    co_return line;
}

asio::awaitable<BodyDrop> ClientConnection::dropChunked(std::uint64_t limit)
{
    std::uint64_t dropped = 0;
    while (true) {
        auto sizeLine = co_await readFramingLine();
        if (!sizeLine)
            co_return BodyDrop::broken;
        auto size = chunkSize(*sizeLine);
        if (!size)
            co_return BodyDrop::broken;
        if (*size == 0)
            break;
        // dropped never exceeds limit; comparing this way cannot overflow.
        if (*size > limit - dropped)
            co_return BodyDrop::tooLarge;
        bool skipped = co_await skip(*size);
        if (!skipped)
            co_return BodyDrop::broken;
        dropped += *size;
        auto chunkEnd = co_await readFramingLine();
        if (!chunkEnd || !chunkEnd->empty())
            co_return BodyDrop::broken;
    }
    // Trailer lines up to the empty line that ends the body.
    while (true) {
        auto trailer = co_await readFramingLine();
        if (!trailer)
            co_return BodyDrop::broken;
        if (trailer->empty())
            co_return BodyDrop::dropped;
    }
}

// ---- The connection task ----

asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, const Router& router, std::string clientAddress)
{
    ClientConnection connection(std::move(socket));
    while (true) {
        bool keep;
        bool bodyLeft;
        {
            RequestHeadReader reader;
            bool read = co_await readHead(connection, reader);
            if (!read)
                break;
            RequestHead& head = reader.head();
            head.request.remoteAddress = clientAddress;
            keep = co_await serveRequest(connection, head, router);
            bodyLeft = !keep && head.framing != BodyFraming::none;
        }
        // A body left on the wire would reset the connection at its close and could take the
        // response with it; lingering lets the client read the response first.
        if (!keep) {
            if (bodyLeft)
                co_await connection.closeAfterLinger();
            break;
        }
    }
    connection.close();
}

} // namespace quillfen::http
