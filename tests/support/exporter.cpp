// The built program as a child process for the end-to-end tests.
#include "support/exporter.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace quillfen::test {

Exporter::Exporter(const std::vector<std::string>& options, const SyslogPlacement& placement, const std::string& argv0,
                   const ExporterStart& start)
{
    // The port is chosen before the child starts, because it goes into the -listen-port option and
    // later scrapes connect to it.
    port_ = freePort();
    ProcessOptions process;
    process.program = start.program.empty() ? quillfenBinary() : start.program;
    process.openFileLimit = start.openFileLimit;
    process.unreadPipes = start.unreadPipes;
    // The argument order is argv[0], then -listen-port, then the caller's options.
    process.args = {argv0.empty() ? process.program : argv0, "-listen-port=127.0.0.1:" + std::to_string(port_)};
    process.args.insert(process.args.end(), options.begin(), options.end());
    // If Process cannot be built, process_ stays null. listening() then returns false at once, and
    // why() still holds this message.
    try {
        process_ = std::make_unique<Process>(withSyslog(process, placement));
    } catch (...) {
        why_ = "cannot start " + process.program;
    }
}

bool Exporter::listening()
{
    if (!process_)
        return false;
    // Each attempt waits up to 100 ms for a connection. Between attempts, a child that has exited
    // is reported with its stderr, so a crash fails fast instead of waiting out the 20 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitForListener("127.0.0.1", port_, std::chrono::milliseconds(100)))
            return true;
        if (!process_->running()) {
            why_ = "the program ended before listening; stderr: " + process_->standardError();
            return false;
        }
    }
    why_ = "the program does not listen on " + address() + "; stderr: " + process_->standardError();
    return false;
}

std::string Exporter::why() { return why_; }

Scrape Exporter::scrape(const std::string& path)
{
    TcpClient client("127.0.0.1", port_);
    Scrape scrape;
    // A connect or send failure returns an empty Scrape (empty raw), which tests see as no
    // response.
    if (!client.connected() || !client.send("GET " + path + " HTTP/1.1\r\nHost: " + address() + "\r\n\r\n"))
        return scrape;
    scrape.raw = client.readResponse(false, std::chrono::seconds(30));
    scrape.response = parseResponse(scrape.raw);
    return scrape;
}

std::string escapeLabelValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// For example ("q", "n", 3) gives tarnwick_fs_conferences_shared{conference_name="q",
// node_name="n"} 3.
std::string metricLine(const std::string& queue, const std::string& node, long long consumers)
{
    return "tarnwick_fs_conferences_shared{conference_name=\"" + escapeLabelValue(queue) + "\", node_name=\"" +
           escapeLabelValue(node) + "\"} " + std::to_string(consumers);
}

// getline drops each line feed, and a final line feed yields no empty last line. Sorting makes the
// comparison independent of the order the broker used.
std::vector<std::string> sortedLines(const std::string& body)
{
    std::vector<std::string> lines;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// This is freePort()'s port with nothing bound to it here, so connections to it are expected to be
// refused.
std::uint16_t closedPort() { return freePort(); }

std::vector<std::string> testBrokerOptions(std::uint16_t port)
{
    return {"-url=http://127.0.0.1:" + std::to_string(port), "-consumer=x"};
}

} // namespace quillfen::test
