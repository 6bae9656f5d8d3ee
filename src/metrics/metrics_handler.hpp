// The handler of "/metrics": one metric line per queue of the broker's reply.
#pragma once

#include "http/handler.hpp"

#include <boost/asio/awaitable.hpp>

namespace quillfen::metrics {

// Answers one scrape of "/metrics".
boost::asio::awaitable<void> metricsHandler(http::ResponseWriter& writer, const http::Request& request);

} // namespace quillfen::metrics
