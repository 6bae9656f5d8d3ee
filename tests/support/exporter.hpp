// The built program as a child process for the end-to-end tests: started with its options on
// a free port, scraped over a real socket, and the metric lines a scrape should hold.
#pragma once

#include "support/process.hpp"
#include "support/socket.hpp"
#include "support/syslog_namespace.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::test {

inline constexpr char serviceUnavailable[] = "HTTP/1.1 503 Service Unavailable";
inline constexpr char statusOk[] = "HTTP/1.1 200 OK";

struct Scrape {
    std::string raw;          // the whole response as received
    ParsedResponse response;  // its pieces
};

// How the program is started beyond its options.
struct ExporterStart {
    std::string program;               // the executable; empty: the built quillfen
    std::optional<long> openFileLimit; // RLIMIT_NOFILE (soft and hard) of the process
    std::vector<int> unreadPipes = {}; // standard streams that go to a pipe nobody reads (see Process)
};

// The options of an exporter that asks a test broker on 127.0.0.1:port for
// the queues named "x".
std::vector<std::string> testBrokerOptions(std::uint16_t port);

class Exporter {
public:
    // Starts the program with "-listen-port=127.0.0.1:<free port>" and then `options`;
    // argv[0] is `argv0` when given, else the executable's path.
    explicit Exporter(const std::vector<std::string>& options, const SyslogPlacement& placement = SyslogPlacement::host(),
                      const std::string& argv0 = {}, const ExporterStart& start = {});

    // Waits until the program accepts connections; false (see why()) when it ended or did not listen.
    bool listening();
    std::string why();

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int pid() const { return process_ ? process_->pid() : -1; }
    std::string standardError() const { return process_ ? process_->standardError() : std::string(); }
    std::string standardOutput() const { return process_ ? process_->standardOutput() : std::string(); }
    bool running() { return process_ && process_->running(); }
    // Poll the captured stream until it holds text (the log writer thread writes both).
    bool waitForStandardError(const std::string& text, std::chrono::milliseconds limit)
    {
        return process_ && process_->waitForStandardError(text, limit);
    }
    bool waitForStandardOutput(const std::string& text, std::chrono::milliseconds limit)
    {
        return process_ && process_->waitForStandardOutput(text, limit);
    }

    // What the pipe of an unread stream has held so far (see Process::drainPipe).
    std::string drainPipe(int stream) { return process_ ? process_->drainPipe(stream) : std::string(); }

    // One GET of path on a fresh connection.
    Scrape scrape(const std::string& path = "/metrics");

private:
    std::uint16_t port_ = 0;
    std::unique_ptr<Process> process_;
    std::string why_;
};

// A label value as the exposition format writes it: backslash, quotation mark and line feed escaped.
std::string escapeLabelValue(const std::string& value);
// The metric line for one queue, without its line feed.
std::string metricLine(const std::string& queue, const std::string& node, long long consumers);
// The lines of a body, each without its line feed, sorted (the broker's order is its own).
std::vector<std::string> sortedLines(const std::string& body);

// A port on which nothing listens.
std::uint16_t closedPort();

} // namespace quillfen::test
