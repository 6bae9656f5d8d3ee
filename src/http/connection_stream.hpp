// The byte stream of one client connection: bytes received but not yet used, and sending.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace quillfen::http {

// Owns the socket of one connection. Received bytes collect in a buffer that
// is handed back to the allocator whenever it runs empty, so that an idle
// connection holds no buffer at all.
class ConnectionStream {
public:
    // Reads from the socket are at most this large.
    static constexpr std::size_t readSize = 4096;

    explicit ConnectionStream(boost::asio::ip::tcp::socket socket);

    // Bytes received and not yet consumed.
    std::string_view pending() const { return std::string_view(received_).substr(start_); }
    // Marks the first n pending bytes as used.
    void consume(std::size_t n);

    // Waits for more bytes and adds them to the pending ones. Fails at end of
    // stream (boost::asio::error::eof) or on a read failure.
    boost::asio::awaitable<std::error_code> receive();

    // Sends all bytes; the failure, if any.
    boost::asio::awaitable<std::error_code> send(std::string_view bytes);

    // Closes the sending direction, waits 500 ms, then closes the connection,
    // so that the client can read what was sent before the close.
    boost::asio::awaitable<void> closeAfterLinger();

    void close();

private:
    // One non-blocking read of up to readSize bytes into the pending ones; would_block when none are there.
    boost::system::error_code readAvailable();

    boost::asio::ip::tcp::socket socket_;
    std::string received_;
    std::size_t start_ = 0;
};

} // namespace quillfen::http
