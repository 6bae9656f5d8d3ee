// The scrape behind "/metrics": query URL, broker exchange, decoding, metric lines.
#include "metrics/metrics_handler.hpp"

#include "broker/exchange.hpp"
#include "cli/options.hpp"
#include "log/logger.hpp"
#include "log/syslog.hpp"
#include "metrics/metric_line.hpp"
#include "metrics/reply.hpp"
#include "text/result.hpp"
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

constexpr std::string_view queueListFirstPage = "/api/queues?page=1";
constexpr std::string_view nameFilter = "&name=";

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// "Get \"<URL>\": broker answered status <code>", the URL written out as in
// send failures.
std::string statusFailureText(const broker::Reply& reply)
{
    return "Get " + text::doubleQuoted(reply.url.redacted()) + ": broker answered status " +
           std::to_string(reply.status);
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
    if (opening)
        log::processLogger().setDestination(std::move(*opening));
    else
        log::processLogger().log(opening.error().text);
}

// The body of the broker's reply to the query: one GET of makeUri's URL with
// basic authentication from the options. Fails with the line that the process
// log gets: the URL cannot be read, the send fails, the body cannot be read
// whole, or the broker answers a status other than 2xx.
asio::awaitable<text::Result<std::string>> fetchQueueList(const cli::Options& options,
                                                          std::chrono::milliseconds exchangeTimeLimit)
{
    broker::Client client(broker::sharedPool(co_await asio::this_coro::executor), exchangeTimeLimit);
    auto reply = co_await client.get(makeUri(options), {options.username, options.password});
    if (!reply)
        co_return reply.error();
    if (!reply->body)
        co_return reply->body.error();
    // A mend: the body of an error status (401, 404, 500...) is the broker's
    // error object, which holds no "items" and would pass for a broker without
    // queues; a scrape that was not answered must not look like one that was.
    if (!isSuccessStatus(reply->status))
        co_return text::Failure{statusFailureText(*reply), {}};
    co_return text::Result<std::string>(boost::system::in_place_value, std::move(*reply->body));
}

// The queues of the reply body. A body that cannot be decoded, or that holds
// more than kMaxQueueRecords records, fails the scrape; the decoding failure
// line has then gone to standard output already, and the failure has no text
// for the process log.
text::Result<Response> decodeQueueList(const std::string& body)
{
    // The scrape fails at the first mismatch, so nothing decoded after it would be used.
    Response response;
    auto decoding = decodeResponse(body, response, {.afterMismatch = AfterMismatch::keepNothing});
    if (decoding)
        return response;
    if (decoding.error().code == Error::tooManyRecords)
        return decoding.error();
    // A reply that is not the JSON expected is reported on standard output alone.
    reportDecodingFailure();
    return text::Failure{};
}

// The broker's queues: the query, the exchange and the decoding.
asio::awaitable<text::Result<Response>> queryQueues(const cli::Options& options,
                                                   std::chrono::milliseconds exchangeTimeLimit)
{
    auto body = co_await fetchQueueList(options, exchangeTimeLimit);
    if (!body)
        co_return body.error();
    co_return decodeQueueList(*body);
}

// The one way a scrape fails: its failure's line in the process log (a
// failure without text was reported where it happened) and kFailedScrapeStatus
// with an empty body.
void failScrape(http::ResponseWriter& writer, const text::Failure& failure)
{
    if (!failure.text.empty())
        log::processLogger().log(failure.text);
    writer.setStatus(kFailedScrapeStatus);
}

// One scrape with the broker exchange bounded by exchangeTimeLimit.
asio::awaitable<void> scrape(http::ResponseWriter& writer, const cli::Options& options,
                             std::chrono::milliseconds exchangeTimeLimit)
{
    co_await routeLogToSyslog();
    auto queues = co_await queryQueues(options, exchangeTimeLimit);
    if (!queues) {
        failScrape(writer, queues.error());
        co_return;
    }
    writer.setContentType(kExpositionType);
    std::string line;
    for (const QueueItem& item : queues->Items) {
        renderMetricLine(item, line);
        // A client that has gone takes no more lines: the rest are not rendered.
        if ((co_await writer.append(line)).error)
            co_return;
    }
}

} // namespace

std::string makeUri(const cli::Options& options)
{
    std::string uri;
    uri.reserve(options.url.size() + queueListFirstPage.size() + nameFilter.size() + options.consumer.size());
    uri += options.url;
    uri += queueListFirstPage;
    uri += nameFilter;
    uri += options.consumer;
    return uri;
}

http::Handler metricsHandler(const cli::Options& options, std::chrono::milliseconds exchangeTimeLimit)
{
    return [options, exchangeTimeLimit](http::ResponseWriter& writer, const http::Request&) {
        return scrape(writer, options, exchangeTimeLimit);
    };
}

} // namespace quillfen::metrics
