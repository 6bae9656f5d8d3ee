// The HTTP server: its event loops and their threads, the accept loop with its back-off, and
// the start of a task for every accepted connection.
#include "http/server.hpp"

#include "http/connection.hpp"
#include "http/listener.hpp"
#include "log/logger.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::chrono::milliseconds firstAcceptDelay{5};
constexpr std::chrono::milliseconds maxAcceptDelay{1000};
constexpr std::string_view acceptErrorPrefix = "http: Accept error: ";
constexpr std::string_view retryingIn = "; retrying in ";
constexpr std::string_view connectionFaultPrefix = "http: connection task failed: ";
constexpr std::string_view acceptLoopFault = "http: accept loop failed";

// A connection just taken off the listening socket.
struct AcceptedConnection {
    int descriptor = -1;
    sockaddr_storage peer{};
};

// Starts the task of an accepted connection; the descriptor is its to close.
using ConnectionStarter = std::function<void(AcceptedConnection)>;

// Whether an accept failure passes (descriptor shortage, reset or timed-out pending connection).
bool isTransientAcceptError(int error)
{
    return error == EMFILE || error == ENFILE || error == ECONNRESET || error == ETIMEDOUT;
}

std::string acceptFailure(const std::string& localAddress, int error)
{
    return "accept tcp " + localAddress + ": accept4: " + systemErrorText(error);
}

// Logs a transient accept failure and the pause that follows it.
void logAcceptFailure(const std::string& failure, std::chrono::milliseconds delay)
{
    std::string line(acceptErrorPrefix);
    line.append(failure).append(retryingIn).append(durationText(delay));
    log::processLogger().log(line);
}

// Accepts connections until a failure that does not pass, then closes the listening socket and
// returns that failure's text: the loop has no other way to end. Interrupted and aborted
// accepts are retried at once; transient failures are logged and retried after a growing pause
// that a successful accept resets.
asio::awaitable<std::string> acceptLoop(Listener listener, ConnectionStarter start)
{
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor acceptor(executor);
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    ::getsockname(listener.descriptor, reinterpret_cast<sockaddr*>(&local), &localLength);
    acceptor.assign(local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), listener.descriptor);
    asio::steady_timer pause(executor);
    std::chrono::milliseconds delay{0};
    while (true) {
        AcceptedConnection accepted;
        socklen_t peerLength = sizeof accepted.peer;
        accepted.descriptor = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&accepted.peer),
                                        &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted.descriptor >= 0) {
            delay = std::chrono::milliseconds(0);
            start(accepted);
            continue;
        }
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            auto [waitError] = co_await acceptor.async_wait(asio::ip::tcp::acceptor::wait_read, asTuple);
            if (waitError) {
                boost::system::error_code ignored;
                acceptor.close(ignored);
                co_return "accept tcp " + listener.localAddress + ": " + waitError.message();
            }
            continue;
        }
        if (error == EINTR || error == ECONNABORTED)
            continue;
        std::string failure = acceptFailure(listener.localAddress, error);
        if (!isTransientAcceptError(error)) {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            co_return failure;
        }
        delay = nextAcceptDelay(delay);
        logAcceptFailure(failure, delay);
        pause.expires_after(delay);
        co_await pause.async_wait(asTuple);
    }
}

// Closes an accepted descriptor on every way out until a socket has taken it over.
struct DescriptorGuard {
    int descriptor;
    ~DescriptorGuard()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

// Takes the accepted descriptor into a socket of the executor that runs the task.
asio::awaitable<void> runConnection(AcceptedConnection accepted, const Router& router)
{
    DescriptorGuard guard{accepted.descriptor};
    auto executor = co_await asio::this_coro::executor;
    setAcceptedSocketOptions(accepted.descriptor);
    const auto* peer = reinterpret_cast<const sockaddr*>(&accepted.peer);
    asio::ip::tcp::socket socket(executor);
    boost::system::error_code error;
    socket.assign(peer->sa_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), accepted.descriptor, error);
    if (error)
        co_return;
    guard.descriptor = -1;
    co_await serveConnection(std::move(socket), router, socketAddressText(peer));
}

// A connection task never lets a handler's fault out (it logs and closes), so what arrives
// here is a fault of the server's own code: logged, and the other connections go on.
void logConnectionFault(std::exception_ptr fault)
{
    if (!fault)
        return;
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        log::processLogger().log(std::string(connectionFaultPrefix) + e.what());
    } catch (...) {
        log::processLogger().log(std::string(connectionFaultPrefix));
    }
}

} // namespace

std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds previous)
{
    auto next = previous.count() == 0 ? firstAcceptDelay : previous * 2;
    return next > maxAcceptDelay ? maxAcceptDelay : next;
}

std::string durationText(std::chrono::milliseconds duration)
{
    long long ms = duration.count();
    if (ms == 0)
        return "0s";
    std::string sign = ms < 0 ? "-" : "";
    if (ms < 0)
        ms = -ms;
    if (ms < 1000)
        return sign + std::to_string(ms) + "ms";
    std::string text = sign + std::to_string(ms / 1000);
    if (long long fraction = ms % 1000; fraction != 0) {
        std::string digits = std::to_string(fraction + 1000).substr(1);
        while (digits.back() == '0')
            digits.pop_back();
        text += "." + digits;
    }
    return text + "s";
}

std::string serve(const std::string& listenAddress, const Router& router)
{
    auto opened = openListener(listenAddress);
    if (!opened)
        return opened.error().text;

    // Connections are served by one event loop per core, each run by one thread.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        loops.push_back(std::make_unique<asio::io_context>(1));
        // A loop's reactor (its own descriptors) is made now, by the first socket of
        // the loop, not at its first connection, which may come when the process
        // has no descriptor left.
        { asio::ip::tcp::socket reactorMaker(*loops.back()); }
        work.push_back(asio::make_work_guard(*loops.back()));
        asio::io_context* context = loops.back().get();
        pool.emplace_back([context] { context->run(); });
    }

    // The calling thread accepts; each connection goes to the next loop in turn.
    std::size_t next = 0;
    ConnectionStarter start = [&](AcceptedConnection accepted) {
        auto& loop = *loops[next++ % loops.size()];
        asio::co_spawn(loop, runConnection(accepted, router), logConnectionFault);
    };
    asio::io_context acceptContext(1);
    std::string failure;
    asio::co_spawn(acceptContext, acceptLoop(std::move(*opened), start),
                   [&failure](std::exception_ptr fault, std::string text) {
                       failure = fault ? std::string(acceptLoopFault) : std::move(text);
                   });
    acceptContext.run();

    for (auto& loop : loops)
        loop->stop();
    for (auto& thread : pool)
        thread.join();
    return failure;
}

} // namespace quillfen::http
