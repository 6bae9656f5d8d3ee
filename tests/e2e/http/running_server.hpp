// A server process started for a test, listening on a free loopback port.
#pragma once

#include "support/process.hpp"
#include "support/socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace quillfen::test {

struct RunningServer {
    std::uint16_t port = 0;
    std::unique_ptr<Process> process;

    // Starts quillfen ("-listen-port=127.0.0.1:P") or a test program (address as its argument).
    static RunningServer start(bool testServer = false, std::optional<long> openFileLimit = std::nullopt)
    {
        RunningServer server;
        for (int attempt = 0; attempt < 5; ++attempt) {
            server.port = freePort();
            std::string address = "127.0.0.1:" + std::to_string(server.port);
            ProcessOptions options;
            options.program = testServer ? testProgram("http_test_server") : quillfenBinary();
            options.args = testServer ? std::vector<std::string>{options.program, address}
                                      : std::vector<std::string>{options.program, "-listen-port=" + address};
            options.openFileLimit = openFileLimit;
            server.process = std::make_unique<Process>(options);
            if (waitForListener("127.0.0.1", server.port, std::chrono::seconds(10)) && server.process->running())
                return server;
        }
        ADD_FAILURE() << "server did not start listening";
        return server;
    }

    std::unique_ptr<TcpClient> connect() const { return std::make_unique<TcpClient>("127.0.0.1", port); }

    // Sends raw bytes on a new connection and reads one response.
    std::string exchange(const std::string& request, bool head = false) const
    {
        auto client = connect();
        client->send(request);
        return client->readResponse(head);
    }
};

// The response with its Date header's value replaced by "*" (the value must be an IMF-fixdate).
inline std::string maskDate(const std::string& response)
{
    static const std::regex date("\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
    return std::regex_replace(response, date, "\r\nDate: *\r\n", std::regex_constants::format_first_only);
}

} // namespace quillfen::test
