// A client connection: its task (read a head, dispatch, run the handler, complete the
// response, keep the connection or close it), its byte stream, and the reading away of a
// request body that nothing else reads.
#pragma once

#include "http/request.hpp"
#include "http/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::http {

// Serves the connection until the client closes it, a read or write fails, a response is not
// to be followed by another, a request is refused, or a handler fails. No time limit applies
// anywhere.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, const Router& router,
                                             std::string clientAddress);

// What reading away the rest of a request body came to. Only `broken` is a fault of the
// client; a body too large to drop is an ordinary outcome that closes the connection after the
// response, so the three stay a decision rather than a failure.
enum class BodyDrop {
    dropped,  // the whole body is gone; the next request follows
    tooLarge, // more than the limit is left; nothing further is read
    broken,   // the body cannot be read to its end (bad chunk framing, closed connection)
};

// The byte stream of one client connection, and the body of its current request as far as it
// is still unread. Received bytes collect in a buffer that is handed back to the allocator
// whenever it runs empty, so that an idle connection holds no buffer at all.
//
// A failure of the stream is never reported by a line of its own: it ends the connection, and
// a handler sees it only as the result of an append.
class ClientConnection {
public:
    // Reads from the socket are at most this large.
    static constexpr std::size_t readSize = 4096;

    explicit ClientConnection(boost::asio::ip::tcp::socket socket);

    // Bytes received and not yet consumed.
    std::string_view pending() const { return std::string_view(received_).substr(start_); }
    // Marks the first n pending bytes as used.
    void consume(std::size_t n);

    // Socket I/O gives the system's error code alone, not a text::Result: its failures end the
    // connection and are never a line of the log, and every idle connection keeps a receive
    // suspended, so the smaller result keeps idle connections cheap.

    // Waits for more bytes and adds them to the pending ones. Fails at end of stream
    // (boost::asio::error::eof) or on a read failure.
    boost::asio::awaitable<std::error_code> receive();

    // Sends all bytes.
    boost::asio::awaitable<std::error_code> send(std::string_view bytes);

    // Closes the sending direction, waits 500 ms, then closes the connection, so that the
    // client can read what was sent before the close.
    boost::asio::awaitable<void> closeAfterLinger();

    void close();

    // Takes note of the body that follows a head just read: none of it is read yet.
    void expectRequestBody(const RequestHead& head);

    // True when no byte of the current request's body is left on the connection.
    bool requestBodyFinished() const { return bodyFinished_; }

    // Reads and drops the rest of the body when it holds at most limit bytes. A declared
    // length above the limit drops nothing; a chunked body is read until it ends or its data
    // pass the limit.
    boost::asio::awaitable<BodyDrop> dropRequestBody(std::uint64_t limit);

private:
    // One non-blocking read of up to readSize bytes into the pending ones; would_block when
    // none are there.
    boost::system::error_code readAvailable();

    boost::asio::awaitable<BodyDrop> dropLength(std::uint64_t limit);
    boost::asio::awaitable<BodyDrop> dropChunked(std::uint64_t limit);
    // One line of the chunked framing without its line ending; nothing when it cannot be read.
    boost::asio::awaitable<std::optional<std::string>> readFramingLine();
    // Drops n bytes from the stream; false when the connection ends first.
    boost::asio::awaitable<bool> skip(std::uint64_t n);

    boost::asio::ip::tcp::socket socket_;
    std::string received_;
    std::size_t start_ = 0;

    BodyFraming bodyFraming_ = BodyFraming::none;
    std::uint64_t bodyRemaining_ = 0;
    bool bodyFinished_ = true;
};

} // namespace quillfen::http
