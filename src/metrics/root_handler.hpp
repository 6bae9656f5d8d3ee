// The welcome page, answered on every path the router gives to "/".
#pragma once

#include "http/handler.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace quillfen::metrics {

// The program's version text, shown on the welcome page.
inline constexpr std::string_view version = "1.0";

// The fixed texts of the welcome page.
inline constexpr std::string_view welcomeTitle = "Welcome to Quillfen";
inline constexpr std::string_view versionLabel = "version: ";
inline constexpr std::string_view metricsHint = "The metrics are available here: /metrics ";

// Appends the two welcome lines, each in one append: the title, "version: "
// and the version; then where the metrics are. Reads nothing of the request,
// sets no status and no header, and ignores the results of the appends.
boost::asio::awaitable<void> rootHandler(http::ResponseWriter& writer, const http::Request& request);

} // namespace quillfen::metrics
