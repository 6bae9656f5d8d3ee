// The handler of "/metrics": one scrape, one broker query, one line per queue.
#pragma once

#include "http/handler.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string_view>

namespace quillfen::metrics {

// A failed scrape (the broker could not be asked, its reply could not be
// read, it answered a status other than 2xx, its reply could not be decoded
// or held more than kMaxQueueRecords queue records) answers this status with
// an empty body.
inline constexpr int kFailedScrapeStatus = 503;

// The media type of the Prometheus text format, declared on every successful
// scrape (empty or not) so that no scraper has to guess it from the body.
inline constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// Routes the process log to a fresh system-log connection, asks the broker
// for the configured queues and appends one metric line per queue. Every
// failure is logged (or reported on standard output for a reply that cannot
// be decoded) and answered with kFailedScrapeStatus; nothing is thrown. Of a
// reply with both a mismatched value and too many records, whichever comes
// first in the body is reported.
// The broker exchange is bounded by broker::kExchangeTimeLimit.
boost::asio::awaitable<void> metricsHandler(http::ResponseWriter& writer, const http::Request& request);

// The same handler with the broker exchange bounded by exchangeTimeLimit
// instead; its expiry is a failed scrape like any other failed send or read.
http::Handler metricsHandlerWithin(std::chrono::milliseconds exchangeTimeLimit);

} // namespace quillfen::metrics
