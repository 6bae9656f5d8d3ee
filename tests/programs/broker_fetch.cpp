// Fetches one URL through the process-wide broker pool, the way a scrape does:
// one get with basic authentication. Prints the body on stdout, or the
// failure text on stderr and exits 1.
//
// Usage: broker_fetch URL [USERNAME [PASSWORD]]   (defaults: user, tromek)
// GCC 12 takes Asio's recycling allocator of the coroutine frame, inlined
// into main, for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "broker/client.hpp"
#include "broker/exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <string>

namespace {

namespace asio = boost::asio;
namespace broker = quillfen::broker;

asio::awaitable<int> fetch(std::string url, std::string username, std::string password)
{
    broker::Client client(broker::sharedPool(co_await asio::this_coro::executor));
    auto reply = co_await client.get(url, {username, password});
    if (!reply) {
        std::fprintf(stderr, "%s\n", reply.error().text.c_str());
        co_return 1;
    }
    if (!reply->body) {
        std::fprintf(stderr, "%s\n", reply->body.error().text.c_str());
        co_return 1;
    }
    const std::string& body = *reply->body;
    std::fwrite(body.data(), 1, body.size(), stdout);
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: broker_fetch URL [USERNAME [PASSWORD]]\n");
        return 2;
    }
    asio::io_context io;
    int status = 1;
    asio::co_spawn(io, fetch(argv[1], argc > 2 ? argv[2] : "user", argc > 3 ? argv[3] : "tromek"),
                   [&](std::exception_ptr error, int result) { status = error ? 1 : result; });
    io.run();
    return status;
}
