// The accept loop: takes connections off the listening socket and starts a task for each.
#include "http/accept_loop.hpp"

#include "http/duration_text.hpp"
#include "http/listener.hpp"
#include "log/logger.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <cerrno>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;
// as_tuple hands back a wait's error code as a value instead of throwing it, so the loop can test
// it.
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::chrono::milliseconds firstAcceptDelay{5};
constexpr std::chrono::milliseconds maxAcceptDelay{1000};
constexpr std::string_view acceptErrorPrefix = "http: Accept error: ";
constexpr std::string_view retryingIn = "; retrying in ";

// The local address is used as given, then the system text for the errno.
std::string acceptFailure(const std::string& localAddress, int error)
{
    return "accept tcp " + localAddress + ": accept4: " + systemErrorText(error);
}

} // namespace

// Starting from zero the pauses run 5, 10, 20 … 640 ms; 640 doubles to 1280 and is cut to 1000,
// and 1000 stays at 1000.
std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds previous)
{
    auto next = previous.count() == 0 ? firstAcceptDelay : previous * 2;
    return next > maxAcceptDelay ? maxAcceptDelay : next;
}

// Any errno not listed here, and not handled earlier in the loop, ends the accept loop.
bool isTransientAcceptError(int error)
{
    return error == EMFILE || error == ENFILE || error == ECONNRESET || error == ETIMEDOUT;
}

asio::awaitable<std::string> acceptLoop(Listener listener, ConnectionStarter start)
{
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor acceptor(executor);
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    ::getsockname(listener.descriptor, reinterpret_cast<sockaddr*>(&local), &localLength);
    // The acceptor adopts the listener's descriptor with the family read back by getsockname, so
    // an IPv6 socket is assigned as v6.
    acceptor.assign(local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), listener.descriptor);
    asio::steady_timer pause(executor);
    std::chrono::milliseconds delay{0};
    while (true) {
        AcceptedConnection accepted;
        socklen_t peerLength = sizeof accepted.peer;
        // accept4 runs directly on the native handle. The new descriptor comes out non-blocking
        // and close-on-exec. The acceptor itself only waits for readiness and closes.
        accepted.descriptor = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&accepted.peer),
                                        &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted.descriptor >= 0) {
            // A success resets the backoff, so the next transient failure pauses 5 ms again.
            delay = std::chrono::milliseconds(0);
            start(accepted);
            continue;
        }
        int error = errno;
        // With no connection pending, the task suspends until the descriptor is readable instead
        // of spinning on accept4.
        if (error == EAGAIN || error == EWOULDBLOCK) {
            auto [waitError] = co_await acceptor.async_wait(asio::ip::tcp::acceptor::wait_read, asTuple);
            // A failed wait also ends the loop, but its text carries Boost's message rather than
            // the accept4 form.
            if (waitError) {
                boost::system::error_code ignored;
                acceptor.close(ignored);
                co_return "accept tcp " + listener.localAddress + ": " + waitError.message();
            }
            continue;
        }
        // These are retried at once, with no pause and no change to the delay.
        if (error == EINTR || error == ECONNABORTED)
            continue;
        std::string failure = acceptFailure(listener.localAddress, error);
        if (!isTransientAcceptError(error)) {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            co_return failure;
        }
        delay = nextAcceptDelay(delay);
        std::string line(acceptErrorPrefix);
        // The log line reads "http: Accept error: accept tcp ADDR: accept4: TEXT; retrying in "
        // followed by the pause as durationText writes it.
        line.append(failure).append(retryingIn).append(durationText(delay));
        log::processLogger().log(line);
        pause.expires_after(delay);
        // The timer's result is not examined; either way the loop tries accept4 again.
        co_await pause.async_wait(asTuple);
    }
}

} // namespace quillfen::http
