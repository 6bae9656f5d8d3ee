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

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;

constexpr std::string_view connectionFaultPrefix = "http: connection task failed: ";

// Takes the accepted descriptor into a socket of the executor that runs the task.
asio::awaitable<void> runConnection(int descriptor, std::string clientAddress, const Router& router)
{
    auto executor = co_await asio::this_coro::executor;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
    asio::ip::tcp::socket socket(executor);
    boost::system::error_code error;
    socket.assign(local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), descriptor, error);
    if (error) {
        ::close(descriptor);
        co_return;
    }
    co_await serveConnection(std::move(socket), router, std::move(clientAddress));
}

} // namespace

std::string serve(const std::string& listenAddress, const Router& router)
{
    auto opened = openListener(listenAddress);
    if (auto* failure = std::get_if<std::string>(&opened))
        return *failure;

    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (unsigned i = 0; i < threads; ++i)
        loops.push_back(std::make_unique<asio::io_context>(1));

    std::atomic<unsigned> next{0};
    ConnectionStarter start = [&](int descriptor, std::string clientAddress) {
        auto& loop = *loops[next.fetch_add(1, std::memory_order_relaxed) % loops.size()];
        asio::co_spawn(loop, runConnection(descriptor, std::move(clientAddress), router),
                       [](std::exception_ptr fault) {
                           if (!fault)
                               return;
                           try {
                               std::rethrow_exception(fault);
                           } catch (const std::exception& e) {
                               log::processLogger().log(std::string(connectionFaultPrefix) + e.what());
                           } catch (...) {
                               log::processLogger().log(std::string(connectionFaultPrefix));
                           }
                       });
    };

    std::promise<std::string> failure;
    asio::co_spawn(*loops[0], acceptLoop(std::get<Listener>(std::move(opened)), start),
                   [&failure](std::exception_ptr fault, std::string text) {
                       if (fault)
                           text = "accept loop failed";
                       failure.set_value(std::move(text));
                   });

    std::vector<std::thread> pool;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    for (auto& loop : loops) {
        work.push_back(asio::make_work_guard(*loop));
        asio::io_context* context = loop.get();
        pool.emplace_back([context] { context->run(); });
    }
    std::string text = failure.get_future().get();
    for (auto& loop : loops)
        loop->stop();
    for (auto& thread : pool)
        thread.join();
    return text;
}

} // namespace quillfen::http
