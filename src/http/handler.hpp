// What a route handler sees: the request it serves and the writer of its response.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillfen::http {

// The incoming request as read from the connection. The header fields are not
// kept: the server has judged them by the time a request is dispatched, and a
// client could send a mebibyte of them.
struct Request {
    std::string method;
    std::string target;      // request target exactly as received
    std::string path;        // percent-decoded path, no query
    std::string rawQuery;    // query as received, without the "?"
    int versionMinor = 1;    // HTTP/1.x
    std::string remoteAddress;
};

// The result of one append: bytes taken, and the write failure if the
// connection could not take them. Not a text::Result: part of the bytes may
// be taken before the write fails, and a handler is told both.
struct AppendResult {
    std::size_t taken = 0;
    std::error_code error;
};

// Collects the body that a handler appends; the server decides everything
// else about the response (framing, content type, Date, Connection).
class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;

    // Appends bytes to the body. May send what the response buffer holds when
    // the bytes do not fit, hence a coroutine.
    virtual boost::asio::awaitable<AppendResult> append(std::string_view bytes) = 0;

    // Sets the status line's code (200 when never set); once the head has
    // gone out, it changes nothing.
    virtual void setStatus(int code) = 0;

    // Declares the body's media type, in place of judging it from the body's
    // first bytes; the head carries it even for an empty body. Once the head
    // has gone out, it changes nothing.
    virtual void setContentType(std::string_view type) = 0;
};

using Handler = std::function<boost::asio::awaitable<void>(ResponseWriter&, const Request&)>;

} // namespace quillfen::http
