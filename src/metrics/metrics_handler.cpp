// The handler of "/metrics". For now it answers an empty page; the broker query takes its place.
#include "metrics/metrics_handler.hpp"

namespace quillfen::metrics {

boost::asio::awaitable<void> metricsHandler(http::ResponseWriter&, const http::Request&)
{
    co_return;
}

} // namespace quillfen::metrics
