// Fuzzing a whole client connection over a socket pair: whatever the client sends, the answers are well-formed HTTP.
//
// The input is everything a client sends before it closes its sending side.
// The connection task serves it with the welcome page on "/" and, on
// "/metrics", a stand-in handler whose body size follows the query (so that
// bodies cross the response buffer's size and go out chunked). What comes
// back must be a run of well-formed responses, each complete, and a response
// that announces the close is the last.
#include "http/connection.hpp"
#include "http/request.hpp"
#include "http/router.hpp"
#include "log/logger.hpp"
#include "app/welcome.hpp"
#include "text/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

namespace asio = boost::asio;
using namespace quillfen;

constexpr std::string_view metricsPath = "/metrics";
constexpr std::string_view standInBodyStart = "metrics\n";
constexpr std::size_t largestStandInBody = 20000;
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

[[noreturn]] void fail(const char* what, std::string_view answers)
{
    std::fprintf(stderr, "connection fuzz: %s\n  answers (%zu bytes): %.*s\n", what, answers.size(),
                 static_cast<int>(std::min<std::size_t>(answers.size(), 2000)), answers.data());
    std::abort();
}

void check(bool holds, const char* what, std::string_view answers)
{
    if (!holds)
        fail(what, answers);
}

// Log lines of the server (warnings, handler faults) are dropped.
class NoSink final : public log::Sink {
public:
    text::Result<> write(std::string_view) override { return {}; }
};

// The stand-in for the metrics handler: "n=<digits>" in the query asks for a
// body of that many bytes, appended in pieces of changing size; "fail" sets
// status 503 first; "throw" makes the handler fail after its first append.
asio::awaitable<void> standInMetrics(http::ResponseWriter& writer, const http::Request& request)
{
    const std::string& query = request.rawQuery;
    if (query.find("fail") != std::string::npos)
        writer.setStatus(503);
    std::size_t size = 0;
    if (const auto n = query.find("n="); n != std::string::npos) {
        for (std::size_t i = n + 2; i < query.size() && query[i] >= '0' && query[i] <= '9'; ++i)
            size = std::min(largestStandInBody, size * 10 + static_cast<std::size_t>(query[i] - '0'));
    }
    if (size == 0)
        co_return;
    std::string body(standInBodyStart);
    body.resize(std::max(size, body.size()), 'x');
    std::size_t at = 0;
    for (std::size_t piece = 1; at < body.size(); piece = piece * 3 + 1) {
        const std::size_t take = std::min(piece % 2500 + 1, body.size() - at);
        co_await writer.append(std::string_view(body).substr(at, take));
        at += take;
        if (query.find("throw") != std::string::npos)
            throw std::runtime_error("stand-in handler fails");
    }
}

const http::Router& theRouter()
{
    static const http::Router router = [] {
        http::Router r;
        r.handle("/", app::rootHandler);
        r.handle(std::string(metricsPath), standInMetrics);
        return r;
    }();
    return router;
}

// Sends the input, closes the sending side, and collects every answer byte
// until the server closes.
asio::awaitable<void> client(asio::local::stream_protocol::socket& socket, std::string_view input,
                             std::string& answers, bool& done)
{
    auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(input.data(), input.size()), asTuple);
    (void)written;
    boost::system::error_code ignored;
    if (!writeError)
        socket.shutdown(asio::socket_base::shutdown_send, ignored);
    std::array<char, 8192> block;
    while (true) {
        auto [error, n] = co_await socket.async_read_some(asio::buffer(block), asTuple);
        answers.append(block.data(), n);
        if (error)
            break;
    }
    done = true;
}

// ---- Reading the answers back ----

struct Cursor {
    std::string_view rest;
    std::string_view all;
};

std::optional<std::string_view> takeLine(Cursor& c)
{
    const auto end = c.rest.find("\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = c.rest.substr(0, end);
    c.rest.remove_prefix(end + 2);
    return line;
}

bool isDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

std::optional<std::size_t> parseDecimal(std::string_view text)
{
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    std::size_t value = 0;
    for (char ch : text) {
        if (!isDigit(ch))
            return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(ch - '0');
    }
    return value;
}

// A chunked body: lower-case hexadecimal sizes, each chunk ended by CRLF, the
// zero-size chunk and an empty trailer.
void readChunkedBody(Cursor& c)
{
    while (true) {
        const auto line = takeLine(c);
        check(line && !line->empty() && line->size() <= 8, "chunk size line missing or malformed", c.all);
        std::size_t size = 0;
        for (char ch : *line) {
            const bool hex = isDigit(ch) || (ch >= 'a' && ch <= 'f');
            check(hex, "chunk size not in lower-case hexadecimal", c.all);
            size = size * 16 + static_cast<std::size_t>(isDigit(ch) ? ch - '0' : ch - 'a' + 10);
        }
        if (size == 0)
            break;
        check(c.rest.size() >= size + 2 && c.rest.substr(size, 2) == "\r\n", "chunk cut short", c.all);
        c.rest.remove_prefix(size + 2);
    }
    const auto trailer = takeLine(c);
    check(trailer && trailer->empty(), "chunked body not ended by an empty line", c.all);
}

// One response from the front of the answers; true when more may follow.
bool readResponse(Cursor& c)
{
    const auto statusLine = takeLine(c);
    check(statusLine.has_value(), "status line cut short", c.all);
    const std::string_view s = *statusLine;
    check(s.size() >= 13 && (s.starts_with("HTTP/1.1 ") || s.starts_with("HTTP/1.0 ")) && isDigit(s[9])
              && isDigit(s[10]) && isDigit(s[11]) && s[12] == ' ',
          "malformed status line", c.all);
    check(s[9] >= '2', "interim (1xx) answer sent", c.all);
    std::optional<std::size_t> contentLength;
    bool chunked = false;
    bool close = false;
    bool dated = false;
    while (true) {
        const auto line = takeLine(c);
        check(line.has_value(), "head cut short", c.all);
        if (line->empty())
            break;
        const auto colon = line->find(": ");
        check(colon != std::string_view::npos && http::isToken(line->substr(0, colon)), "malformed header line",
              c.all);
        const std::string_view name = line->substr(0, colon);
        const std::string_view value = line->substr(colon + 2);
        check(http::isValidHeaderValue(value), "control byte in a header value", c.all);
        if (text::equalsIgnoringCase(name, "Content-Length")) {
            check(!contentLength && !chunked, "conflicting framing headers", c.all);
            contentLength = parseDecimal(value);
            check(contentLength.has_value(), "malformed Content-Length", c.all);
        } else if (text::equalsIgnoringCase(name, "Transfer-Encoding")) {
            check(value == "chunked" && !contentLength && !chunked, "conflicting framing headers", c.all);
            check(s.starts_with("HTTP/1.1 "), "chunked answer to HTTP/1.0", c.all);
            chunked = true;
        } else if (text::equalsIgnoringCase(name, "Connection")) {
            close = close || http::listHasToken(value, "close");
        } else if (text::equalsIgnoringCase(name, "Date")) {
            dated = true;
        }
    }
    const bool serverOwnRefusal = !dated && close && !contentLength && !chunked;
    check(dated || serverOwnRefusal, "response without Date", c.all);
    if (chunked) {
        readChunkedBody(c);
    } else if (contentLength) {
        // The answer to HEAD has the length but no body: the next response
        // (or the end) follows at once. No body of this server begins so.
        if (!(c.rest.empty() || c.rest.starts_with("HTTP/1.")) || *contentLength == 0) {
            check(c.rest.size() >= *contentLength, "body shorter than its Content-Length", c.all);
            c.rest.remove_prefix(*contentLength);
        }
    } else if (!close && c.rest.starts_with("HTTP/1.")) {
        // The answer to HEAD with an empty body has no length at all.
    } else {
        // No framing: the body runs to the close.
        c.rest = {};
        return false;
    }
    if (close)
        check(c.rest.empty(), "bytes after a response that announced the close", c.all);
    return !close;
}

void checkAnswers(std::string_view answers)
{
    Cursor c{answers, answers};
    while (!c.rest.empty()) {
        if (!readResponse(c))
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        log::processLogger().setDestination(std::make_shared<NoSink>());
        return true;
    }();
    (void)quiet;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    std::string answers;
    bool done = false;
    {
        asio::io_context io;
        asio::ip::tcp::socket server(io);
        server.assign(asio::ip::tcp::v4(), fds[0]);
        asio::local::stream_protocol::socket peer(io);
        peer.assign(asio::local::stream_protocol(), fds[1]);
        asio::co_spawn(io, http::serveConnection(std::move(server), theRouter(), "127.0.0.1:1"), asio::detached);
        const std::string_view input(reinterpret_cast<const char*>(data), size);
        asio::co_spawn(io, client(peer, input, answers, done), asio::detached);
        // The connection task may still linger before its close; the client
        // has all answers once it reads the end, and the rest is dropped.
        while (!done && io.run_one() > 0) {
        }
        if (!done)
            fail("the connection task stopped without closing", answers);
    }
    checkAnswers(answers);
    return 0;
}
