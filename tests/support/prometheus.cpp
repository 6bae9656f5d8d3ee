// A real Prometheus server as a child process, its query API, and promtool's metrics check.
#include "support/prometheus.hpp"

#include "support/http_client.hpp"
#include "support/socket.hpp"

#include <boost/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillfen::test::prometheus {
namespace {

constexpr char prometheusProgram[] = "/usr/bin/prometheus";
constexpr char promtoolProgram[] = "/usr/bin/promtool";
constexpr char parsingError[] = "parsing error";

std::string makeTempDir(const char* pattern)
{
    std::string name = pattern;
    // Writing through data() is allowed for std::string. An empty result marks failure for the
    // caller.
    if (!::mkdtemp(name.data()))
        return {};
    return name;
}

std::string configuration(const std::vector<std::string>& targets)
{
    // The scrape timeout equals the interval, because Prometheus rejects a timeout longer than the
    // interval. The one-second interval lets tests see new scrapes quickly.
    std::string text =
        "global:\n"
        "  scrape_interval: 1s\n"
        "  scrape_timeout: 1s\n"
        "  evaluation_interval: 1m\n"
        "scrape_configs:\n"
        "  - job_name: quillfen\n"
        "    metrics_path: /metrics\n"
        "    static_configs:\n"
        "      - targets:\n";
    for (const auto& target : targets)
        text += "          - \"" + target + "\"\n";
    return text;
}

} // namespace

Server::Server(const std::vector<std::string>& targets)
{
    dir_ = makeTempDir("/tmp/quillfen-prometheus-XXXXXX");
    if (dir_.empty()) {
        // why_ records the failure and process_ stays null, so ready() returns false and log()
        // returns this text.
        why_ = "cannot make a temporary directory";
        return;
    }
    std::ofstream(dir_ + "/prometheus.yml") << configuration(targets);
    port_ = freePort();
    try {
        ProcessOptions options;
        options.program = prometheusProgram;
        options.args = {prometheusProgram, "--config.file=" + dir_ + "/prometheus.yml",
                        "--storage.tsdb.path=" + dir_ + "/data",
                        "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"};
        // The Process constructor throws only when its own setup fails. A missing binary is not
        // caught here: the child exits with 127, and ready() then finds it ended.
        process_ = std::make_unique<Process>(options);
    } catch (...) {
        why_ = "cannot start " + std::string(prometheusProgram);
    }
}

Server::~Server()
{
    if (process_) {
        // SIGTERM gives Prometheus a chance to stop on its own. SIGKILL is sent only if it has not
        // ended within ten seconds, and the Process destructor then reaps it.
        process_->kill(SIGTERM);
        if (!process_->wait(std::chrono::seconds(10)))
            process_->kill(SIGKILL);
        process_.reset();
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        // The error_code form keeps remove_all from throwing inside the destructor.
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool Server::ready(std::chrono::milliseconds limit)
{
    if (!process_)
        return false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/-/ready";
    while (std::chrono::steady_clock::now() < deadline) {
        // Checking for a dead child on every round makes a crashed Prometheus fail at once with
        // its output, instead of waiting out the whole limit.
        if (!process_->running()) {
            why_ = "prometheus ended: " + log();
            return false;
        }
        HttpReply reply = httpGet(url, {}, std::chrono::seconds(2));
        if (reply.answered() && reply.status == 200)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why_ = "prometheus not ready: " + log();
    return false;
}

std::optional<std::string> Server::query(const std::string& expression)
{
    HttpReply reply =
        httpGet("http://127.0.0.1:" + std::to_string(port_) + "/api/v1/query?query=" + percentEncode(expression));
    if (!reply.answered() || reply.status != 200)
        return std::nullopt;
    return reply.body;
}

std::optional<std::vector<Sample>> Server::samples(const std::string& expression)
{
    auto text = query(expression);
    if (!text)
        return std::nullopt;
    boost::system::error_code error;
    boost::json::value json = boost::json::parse(*text, error);
    if (error)
        return std::nullopt;
    // The expected shape is {"data":{"result":[{"metric":{...},"value":[time,"2"]}]}}. A scalar
    // result is an array of two plain values, not objects, so it fails at the entry check below.
    const auto* data = json.is_object() ? json.get_object().if_contains("data") : nullptr;
    const auto* result = data && data->is_object() ? data->get_object().if_contains("result") : nullptr;
    if (!result || !result->is_array())
        return std::nullopt;
    std::vector<Sample> out;
    for (const auto& entry : result->get_array()) {
        if (!entry.is_object())
            return std::nullopt;
        Sample sample;
        // Label values that are not strings are skipped. A missing "metric" leaves the labels
        // empty.
        if (const auto* metric = entry.get_object().if_contains("metric"); metric && metric->is_object())
            for (const auto& [key, value] : metric->get_object())
                if (value.is_string())
                    sample.labels[std::string(key)] = std::string(value.get_string());
        const auto* value = entry.get_object().if_contains("value");
        if (!value || !value->is_array() || value->get_array().size() != 2 || !value->get_array()[1].is_string())
            return std::nullopt;
        sample.value = std::string(value->get_array()[1].get_string());
        out.push_back(std::move(sample));
    }
    // An empty result array gives an empty vector, not nothing, so the predicate in waitFor() can
    // match "no series".
    return out;
}

bool Server::waitFor(const std::string& expression, const std::function<bool(const std::vector<Sample>&)>& holds,
                     std::vector<Sample>& last, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto found = samples(expression);
        // last is overwritten on every round, so after a failed query it holds an empty vector
        // even if earlier rounds found samples. The predicate is checked at least once, even with
        // a zero limit.
        last = found ? *found : std::vector<Sample>{};
        if (found && holds(*found))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

std::string Server::log() const
{
    // Once a process exists, the text in why_ is not included.
    return process_ ? process_->standardError() + process_->standardOutput() : why_;
}

MetricsCheck checkMetrics(const std::string& body)
{
    MetricsCheck check;
    std::string dir = makeTempDir("/tmp/quillfen-promtool-XXXXXX");
    if (dir.empty()) {
        check.output = "cannot make a temporary directory";
        return check;
    }
    std::string input = dir + "/body";
    // The body goes through a file because promtool reads the exposition from standard input, and
    // Process gives the child /dev/null as stdin.
    std::ofstream(input, std::ios::binary) << body;
    try {
        ProcessOptions options;
        options.program = "/bin/sh";
        // The path is passed as $0, so the shell uses it as a word and does not parse it.
        options.args = {"sh", "-c", std::string(promtoolProgram) + " check metrics < \"$0\"", input};
        Process promtool(options);
        auto status = promtool.exitCode(std::chrono::seconds(30));
        check.output = promtool.standardOutput() + promtool.standardError();
        // The shell exits with 126 or 127 when promtool cannot be executed or found. A non-zero
        // status from lint findings still counts as parsed.
        check.parsed = status && *status != 127 && *status != 126 && check.output.find(parsingError) == std::string::npos;
        if (!status)
            check.output += "\n(promtool did not finish)";
    } catch (...) {
        check.output = "cannot start promtool";
    }
    std::error_code ignored;
    // promtool's Process was destroyed at the end of the try block, and killed if still running,
    // before its input is removed here.
    std::filesystem::remove_all(dir, ignored);
    return check;
}

} // namespace quillfen::test::prometheus
