// The body of the current request as far as it is still unread on the connection.
#pragma once

#include "http/connection_stream.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace quillfen::http {

// The outcome of dropping what is left of a request body.
enum class DropOutcome {
    dropped,  // the whole body is gone; the next request follows
    tooLarge, // more than the limit is left; nothing further is read
    broken,   // the body cannot be read to its end (bad chunk framing, closed connection)
};

// Tracks how much of the request body is still on the wire and reads it away.
// Handlers never read a body; the server drops it before the response head.
class RequestBody {
public:
    explicit RequestBody(const RequestHead& head);

    // True when no byte of the body is left on the connection.
    bool finished() const { return finished_; }

    // Reads and drops the rest of the body when it holds at most limit bytes.
    // A declared length above the limit drops nothing; a chunked body is read
    // until it ends or its data pass the limit.
    boost::asio::awaitable<DropOutcome> drop(ConnectionStream& stream, std::uint64_t limit);

private:
    boost::asio::awaitable<DropOutcome> dropLength(ConnectionStream& stream, std::uint64_t limit);
    boost::asio::awaitable<DropOutcome> dropChunked(ConnectionStream& stream, std::uint64_t limit);
    // One line of the chunked framing without its line ending; false when it cannot be read.
    boost::asio::awaitable<bool> readLine(ConnectionStream& stream, std::string& line);
    // Drops n bytes from the stream; false when the connection ends first.
    boost::asio::awaitable<bool> skip(ConnectionStream& stream, std::uint64_t n);

    BodyFraming framing_;
    std::uint64_t remaining_;
    bool finished_;
};

} // namespace quillfen::http
