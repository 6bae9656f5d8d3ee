// A real Prometheus server for end-to-end tests, scraping given targets every second, and
// promtool's check of an exposition body.
#pragma once

#include "support/process.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::test::prometheus {

// One sample of an instant-vector query result.
struct Sample {
    std::map<std::string, std::string> labels; // __name__ included when the query keeps it
    std::string value;                         // as Prometheus writes it, e.g. "2"
    bool operator==(const Sample&) const = default;
};

// Prometheus as a child process: a generated configuration that scrapes every target
// ("host:port", path /metrics) each second, storage in a temporary directory, listening on
// 127.0.0.1 at a free port. Stopped and its directory removed when the object goes.
class Server {
public:
    explicit Server(const std::vector<std::string>& targets);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Waits until /-/ready answers 200; false (with why()) when it does not within the limit.
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(30));
    const std::string& why() const { return why_; }
    std::uint16_t port() const { return port_; }

    // GET /api/v1/query?query=<expression>: the JSON text, or nothing when no 200 arrived.
    std::optional<std::string> query(const std::string& expression);
    // The samples of an instant-vector query, or nothing when the answer is not one.
    std::optional<std::vector<Sample>> samples(const std::string& expression);
    // Polls samples(expression) until the predicate holds; the last samples seen (empty on
    // time-out or failure) and whether it held.
    bool waitFor(const std::string& expression, const std::function<bool(const std::vector<Sample>&)>& holds,
                 std::vector<Sample>& last, std::chrono::milliseconds limit = std::chrono::seconds(30));

    std::string log() const; // what Prometheus wrote so far, for failure messages

private:
    std::string dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Process> process_;
    std::string why_;
};

// promtool check metrics on an exposition body. promtool also reports lint findings (such
// as a missing HELP line) with a non-zero status; only "parsing error" output is a failure here.
struct MetricsCheck {
    bool parsed = false;  // false on a parsing error or when promtool could not run
    std::string output;   // what promtool wrote
};
MetricsCheck checkMetrics(const std::string& body);

} // namespace quillfen::test::prometheus
