// The byte stream of one client connection: bytes received but not yet used, and sending.
#include "http/connection_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;
// Awaiting with this token hands back the error code (and any count) in a tuple instead of
// throwing, so every socket failure in this file returns as a value.
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds lingerTime{500};

} // namespace

ConnectionStream::ConnectionStream(asio::ip::tcp::socket socket) : socket_(std::move(socket))
{
    boost::system::error_code ignored;
    // Non-blocking mode lets readAvailable try a read at once and wait only when it reports
    // would_block; a failure to set it is ignored.
    socket_.non_blocking(true, ignored);
}

void ConnectionStream::consume(std::size_t n)
{
    start_ += n;
    // The >= also covers consuming exactly what is pending: with 10 bytes received, consume(10)
    // moves start_ to 10, and the buffer is released.
    if (start_ >= received_.size()) {
        // Nothing pending: give the memory back while the connection waits.
        std::string().swap(received_);
        start_ = 0;
    }
}

boost::system::error_code ConnectionStream::readAvailable()
{
    // The consumed prefix is erased only once it is at least half the buffer: with 100 bytes and
    // start_ at 60, the 40 pending bytes move to the front, so the buffer is not shifted on every
    // read.
    if (start_ > 0 && start_ * 2 >= received_.size()) {
        received_.erase(0, start_);
        start_ = 0;
    }
    std::size_t before = received_.size();
    received_.resize(before + readSize);
    boost::system::error_code error;
    std::size_t n = socket_.read_some(asio::buffer(received_.data() + before, readSize), error);
    // Room for readSize bytes is reserved before the read and trimmed back afterwards, so that on
    // error the pending bytes are exactly those received before.
    received_.resize(before + (error ? 0 : n));
    if (received_.empty())
        std::string().swap(received_); // hold no buffer while waiting
    return error;
}

asio::awaitable<std::error_code> ConnectionStream::receive()
{
    while (true) {
        boost::system::error_code error = readAvailable();
        // Success, end of stream and real failures all return here; only a read that found nothing
        // waits for readiness and tries again.
        if (error != asio::error::would_block && error != asio::error::try_again)
            co_return error;
        auto [waitError] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, asTuple);
        if (waitError)
            co_return waitError;
    }
}

asio::awaitable<std::error_code> ConnectionStream::send(std::string_view bytes)
{
    auto [error, written] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), asTuple);
    (void)written;
    co_return error;
}

asio::awaitable<void> ConnectionStream::closeAfterLinger()
{
    boost::system::error_code ignored;
    // Errors of the shutdown and of the timer are both ignored: the socket is closed after the
    // wait in any case.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    asio::steady_timer timer(socket_.get_executor(), lingerTime);
    co_await timer.async_wait(asTuple);
    close();
}

void ConnectionStream::close()
{
    boost::system::error_code ignored;
    socket_.close(ignored);
}

} // namespace quillfen::http
