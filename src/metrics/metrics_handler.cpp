// The handler of "/metrics": syslog routing, broker exchange, decoding, metric lines.
#include "metrics/metrics_handler.hpp"

#include "broker/client.hpp"
#include "broker/connection_pool.hpp"
#include "cli/options.hpp"
#include "log/logger.hpp"
#include "log/program_tag.hpp"
#include "log/syslog_connection.hpp"
#include "metrics/metric_line.hpp"
#include "metrics/query_uri.hpp"
#include "metrics/reply.hpp"
#include "text/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <exception>

namespace quillfen::metrics {
namespace {

namespace asio = boost::asio;

// Closes the reply exactly once, on whichever way the scrape leaves.
class ReplyCloser {
public:
    explicit ReplyCloser(broker::Reply& reply) : reply_(reply) {}
    ~ReplyCloser() { reply_.close(); }
    ReplyCloser(const ReplyCloser&) = delete;
    ReplyCloser& operator=(const ReplyCloser&) = delete;

private:
    broker::Reply& reply_;
};

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// "Get \"<URL>\": broker answered status <code>", the URL written out as in
// send failures.
std::string statusFailureText(const broker::Reply& reply)
{
    return "Get \"" + text::quoted(reply.url().redacted()) + "\": broker answered status " +
           std::to_string(reply.status());
}

// Threads that open the scrapes' system-log connections.
constexpr std::size_t kSyslogOpeningThreads = 2;

// Opening a connection may wait: each of its stream connects waits up to
// log::kDaemonSendTimeout for a daemon whose backlog is full. It therefore
// runs on threads of its own, never on an event loop that serves other
// connections. Nothing when no thread can be started.
asio::thread_pool* syslogOpeningThreads()
{
    // Never destroyed: an opening may still be under way while the process ends.
    static asio::thread_pool* const pool = []() -> asio::thread_pool* {
        try {
            return new asio::thread_pool(kSyslogOpeningThreads);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return pool;
}

asio::awaitable<log::SyslogOpening> openSyslogHere()
{
    co_return log::openSyslog(log::kLocal7Info, log::programTag());
}

// Opens the scrape's system-log connection on the opening threads (on the
// scrape's own thread when there are none) and resumes the scrape on its own
// event loop.
asio::awaitable<log::SyslogOpening> openSyslogOffLoop()
{
    if (auto* pool = syslogOpeningThreads())
        co_return co_await asio::co_spawn(pool->get_executor(), openSyslogHere(), asio::use_awaitable);
    co_return co_await openSyslogHere();
}

// Makes a fresh system-log connection the process log's destination. When
// no daemon answers, the failure goes to the current destination, which
// stays, and the scrape goes on.
asio::awaitable<void> routeLogToSyslog()
{
    auto opening = co_await openSyslogOffLoop();
    if (opening.error) {
        log::processLogger().log(opening.error.message());
        co_return;
    }
    log::processLogger().setDestination(std::move(opening.connection));
}

// One scrape with the broker exchange bounded by exchangeTimeLimit.
asio::awaitable<void> scrape(http::ResponseWriter& writer, const cli::Options& options,
                             std::chrono::milliseconds exchangeTimeLimit)
{
    auto& logger = log::processLogger();
    co_await routeLogToSyslog();

    auto building = broker::newGetRequest(makeUri(options));
    if (!building.request) {
        logger.log(building.failure);
        writer.setStatus(kFailedScrapeStatus);
        co_return;
    }
    broker::Request& request = *building.request;
    broker::setBasicAuth(request, options.username, options.password);

    broker::Client client(broker::sharedPool(co_await asio::this_coro::executor), exchangeTimeLimit);
    auto sending = co_await client.send(request);
    if (!sending.reply) {
        logger.log(sending.failure);
        writer.setStatus(kFailedScrapeStatus);
        co_return;
    }
    broker::Reply& reply = *sending.reply;
    ReplyCloser closer(reply);

    auto reading = co_await reply.readBody();
    if (!reading.body) {
        logger.log(reading.failure);
        writer.setStatus(kFailedScrapeStatus);
        co_return;
    }
    if (!isSuccessStatus(reply.status())) {
        logger.log(statusFailureText(reply));
        writer.setStatus(kFailedScrapeStatus);
        co_return;
    }

    // The scrape fails at the first mismatch, so nothing decoded after it would be used.
    Response response;
    if (auto decoding = decodeResponse(*reading.body, response, {.afterMismatch = AfterMismatch::keepNothing});
        !decoding) {
        if (decoding.error().code == Error::tooManyRecords)
            logger.log(decoding.error().text);
        else
            reportDecodingFailure();
        writer.setStatus(kFailedScrapeStatus);
        co_return;
    }

    writer.setContentType(kExpositionType);
    std::string line;
    for (const QueueItem& item : response.Items) {
        renderMetricLine(item, line);
        co_await writer.append(line);
    }
}

} // namespace

http::Handler metricsHandler(const cli::Options& options, std::chrono::milliseconds exchangeTimeLimit)
{
    return [options, exchangeTimeLimit](http::ResponseWriter& writer, const http::Request&) {
        return scrape(writer, options, exchangeTimeLimit);
    };
}

} // namespace quillfen::metrics
