// The HTTP server: listens, accepts and serves every connection on a pool of threads.
#include "http/server.hpp"

#include "http/accept_loop.hpp"
#include "http/connection.hpp"
#include "http/listener.hpp"
#include "log/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;

constexpr std::string_view connectionFaultPrefix = "http: connection task failed: ";
constexpr std::string_view acceptLoopFault = "http: accept loop failed";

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
