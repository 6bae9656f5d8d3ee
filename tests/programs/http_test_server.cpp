// A test-only server on the HTTP front with routes that show framing and faults.
//   / and /metrics           append "root" or "metrics" and a line feed, to show dispatch
//   /body?n=N&step=S&byte=B  appends N bytes (byte value B, default 'a') in appends of S bytes
//   /fault                   throws from the handler
//   /unavailable             sets status 503 and appends nothing
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/logger.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using quillfen::http::Request;
using quillfen::http::ResponseWriter;

std::map<std::string, std::string> queryValues(const std::string& query)
{
    std::map<std::string, std::string> values;
    std::size_t pos = 0;
    while (pos <= query.size()) {
        std::size_t end = query.find('&', pos);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(pos, end - pos);
        std::size_t eq = pair.find('=');
        if (eq != std::string::npos)
            values[pair.substr(0, eq)] = pair.substr(eq + 1);
        pos = end + 1;
    }
    return values;
}

boost::asio::awaitable<void> rootNameHandler(ResponseWriter& writer, const Request&)
{
    co_await writer.append("root\n");
}

boost::asio::awaitable<void> metricsNameHandler(ResponseWriter& writer, const Request&)
{
    co_await writer.append("metrics\n");
}

boost::asio::awaitable<void> bodyHandler(ResponseWriter& writer, const Request& request)
{
    auto values = queryValues(request.rawQuery);
    std::size_t total = values.count("n") ? std::stoul(values["n"]) : 0;
    std::size_t step = values.count("step") ? std::stoul(values["step"]) : total;
    char byte = values.count("byte") ? static_cast<char>(std::stoi(values["byte"])) : 'a';
    step = std::max<std::size_t>(step, 1);
    std::string block(step, byte);
    for (std::size_t sent = 0; sent < total; sent += step)
        co_await writer.append(std::string_view(block).substr(0, std::min(step, total - sent)));
}

boost::asio::awaitable<void> faultHandler(ResponseWriter& writer, const Request&)
{
    co_await writer.append("partial");
    throw std::runtime_error("deliberate handler fault");
}

boost::asio::awaitable<void> unavailableHandler(ResponseWriter& writer, const Request&)
{
    writer.setStatus(503);
    co_return;
}

} // namespace

int main(int argc, char** argv)
{
    quillfen::http::Router router;
    router.handle("/", rootNameHandler);
    router.handle("/metrics", metricsNameHandler);
    router.handle("/body", bodyHandler);
    router.handle("/fault", faultHandler);
    router.handle("/unavailable", unavailableHandler);
    std::string failure = quillfen::http::serve(argc > 1 ? argv[1] : ":0", router);
    quillfen::log::processLogger().log(failure);
    quillfen::log::drainBeforeExit();
    return 0;
}
