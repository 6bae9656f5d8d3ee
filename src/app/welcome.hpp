// The welcome page, answered on every path that the router gives to "/".
#pragma once

#include "http/handler.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace quillfen::app {

// The program's version text, from the build (the same one that the broker's User-Agent names).
inline constexpr std::string_view version = QUILLFEN_VERSION;

// The fixed texts of the welcome page.
inline constexpr std::string_view welcomeTitle = "Welcome to Quillfen";
inline constexpr std::string_view versionLabel = "version: ";
inline constexpr std::string_view metricsHint = "The metrics are available here: /metrics ";

// Appends the two welcome lines, each in one append: the title, "version: " and the version;
// then where the metrics are. Reads nothing of the request, sets no status and no header, and
// ignores the results of the appends.
boost::asio::awaitable<void> rootHandler(http::ResponseWriter& writer, const http::Request& request);

} // namespace quillfen::app
