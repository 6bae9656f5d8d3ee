// The welcome page, answered on every path the router gives to "/".
#include "app/welcome.hpp"

#include <initializer_list>
#include <string>

namespace quillfen::app {
namespace {

// One printed line: the items as they stand, one space between every two of
// them, a line feed at the end.
std::string printLine(std::initializer_list<std::string_view> items)
{
    std::string line;
    bool first = true;
    for (auto item : items) {
        if (!first)
            line.push_back(' ');
        line.append(item);
        first = false;
    }
    line.push_back('\n');
    return line;
}

} // namespace

boost::asio::awaitable<void> rootHandler(http::ResponseWriter& writer, const http::Request&)
{
    // The page never changes: its lines are written out once.
    static const std::string titleLine = printLine({welcomeTitle, versionLabel, version});
    static const std::string hintLine = printLine({metricsHint});
    co_await writer.append(titleLine);
    co_await writer.append(hintLine);
}

} // namespace quillfen::app
