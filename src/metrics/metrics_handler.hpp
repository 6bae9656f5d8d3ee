// The scrape behind "/metrics": the broker query URL, the one exchange with the broker, the
// decoding of its reply and the metric lines, with the one way a failed scrape ends.
#pragma once

#include "broker/client.hpp"
#include "cli/options.hpp"
#include "http/handler.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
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

// The URL that every scrape asks the broker: the option url, "/api/queues?page=1",
// "&name=" and the option consumer, joined unchanged: nothing is encoded, trimmed
// or checked. Cannot fail; reading it as a URL is the broker client's.
std::string makeUri(const cli::Options& options);

// The handler of "/metrics" for the given options. Each call routes the
// process log to a fresh system-log connection, asks the broker for the
// configured queues and appends one metric line per queue. Every failure is
// logged (or reported on standard output for a reply that cannot be decoded)
// and answered with kFailedScrapeStatus; nothing is thrown. Of a reply with
// both a mismatched value and too many records, whichever comes first in the
// body is reported. The broker exchange is bounded by exchangeTimeLimit; its
// expiry is a failed scrape like any other failed send or read.
http::Handler metricsHandler(const cli::Options& options,
                             std::chrono::milliseconds exchangeTimeLimit = broker::kExchangeTimeLimit);

} // namespace quillfen::metrics
