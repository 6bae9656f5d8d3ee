// Drives the broker client from a test: an event loop, a pool of its own, and
// one get of a URL, its outcome taken apart by the step that ended it.
#pragma once

#include "broker/client.hpp"
#include "broker/error.hpp"
#include "broker/exchange.hpp"
#include "support/gzip.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::test {

namespace asio = boost::asio;

// What one exchange gave at each step.
struct Fetched {
    std::string buildFailure;
    std::string sendFailure;
    int status = 0;
    std::optional<std::string> body;
    std::string readFailure;
};

struct Credentials {
    std::string username = "user";
    std::string password = "tromek";
};

// One get as the metrics handler makes it, by the step that ended it: the
// URL could not be read (build), no final reply came (send), or the body of
// the final reply could not be read whole (read).
inline asio::awaitable<Fetched> exchange(broker::ConnectionPool& pool, std::string url, Credentials credentials,
                                         std::chrono::milliseconds limit,
                                         std::chrono::milliseconds handshakeLimit = broker::kHandshakeTimeLimit)
{
    Fetched out;
    broker::Client client(pool, limit, handshakeLimit);
    auto reply = co_await client.get(url, {credentials.username, credentials.password});
    if (!reply) {
        (reply.error().code == broker::Error::unreadableUrl ? out.buildFailure : out.sendFailure) = reply.error().text;
        co_return out;
    }
    out.status = reply->status;
    if (reply->body)
        out.body = std::move(*reply->body);
    else
        out.readFailure = reply->body.error().text;
    co_return out;
}

// An event loop with a connection pool of its own (environment given).
class ExchangeRunner {
public:
    explicit ExchangeRunner(broker::Environment env = {}) : pool_(io_.get_executor(), env) {}

    broker::ConnectionPool& pool() { return pool_; }

    Fetched fetch(const std::string& url, Credentials credentials = {},
                  std::chrono::milliseconds limit = broker::kExchangeTimeLimit,
                  std::chrono::milliseconds handshakeLimit = broker::kHandshakeTimeLimit)
    {
        return fetchAll({url}, credentials, limit, 1, handshakeLimit).front();
    }

    // Runs all exchanges at once, on the given number of threads.
    std::vector<Fetched> fetchAll(const std::vector<std::string>& urls, Credentials credentials = {},
                                  std::chrono::milliseconds limit = broker::kExchangeTimeLimit, int threads = 1,
                                  std::chrono::milliseconds handshakeLimit = broker::kHandshakeTimeLimit)
    {
        std::vector<Fetched> results(urls.size());
        std::atomic<std::size_t> left = urls.size();
        for (std::size_t i = 0; i < urls.size(); ++i)
            asio::co_spawn(io_, exchange(pool_, urls[i], credentials, limit, handshakeLimit),
                           [&, i](std::exception_ptr error, Fetched fetched) {
                               if (error)
                                   fetched.sendFailure = "exception";
                               results[i] = std::move(fetched);
                               if (--left == 0)
                                   io_.stop();
                           });
        io_.restart();
        std::vector<std::thread> extra;
        for (int t = 1; t < threads; ++t)
            extra.emplace_back([this] { io_.run(); });
        io_.run();
        for (auto& t : extra)
            t.join();
        return results;
    }

private:
    asio::io_context io_;
    broker::ConnectionPool pool_;
};

using quillfen::test::gzipped;

// A raw HTTP/1.1 reply with Content-Length.
inline std::string httpReply(int status, const std::string& body, const std::string& extraHeaders = {})
{
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace quillfen::test
