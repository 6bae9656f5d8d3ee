// A record sent over the standard daemon sockets reaches a real rsyslogd intact.
#include "log/logger.hpp"
#include "log/program_tag.hpp"
#include "log/syslog_connection.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// Where scripts/services/rsyslog keeps the records exactly as received.
const std::string kRawLog = "/tmp/quillfen-services/rsyslog/raw.log";
const std::string kDaemonSocket = "/dev/log";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The line of raw.log holding marker, or nothing if none appears within limit.
std::optional<std::string> waitForLine(const std::string& marker, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        std::istringstream lines(readFile(kRawLog));
        for (std::string line; std::getline(lines, line);) {
            if (line.find(marker) != std::string::npos)
                return line;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(Rsyslog, RecordArrivesWithPriorityTagAndPid)
{
    if (!std::filesystem::exists(kDaemonSocket) || !std::filesystem::exists(kRawLog)) {
        const std::string why = "rsyslog is not running (start it with scripts/services/rsyslog start)";
        if (quillfen::test::inCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }

    auto [connection, error] = quillfen::log::openSyslog(quillfen::log::kLocal7Info, quillfen::log::programTag());
    ASSERT_FALSE(error) << error.message();
    quillfen::log::Logger logger(connection);
    const std::string marker = "quillfen-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
    logger.log(marker);

    auto line = waitForLine(marker, std::chrono::seconds(30));
    ASSERT_TRUE(line.has_value()) << "no record with " << marker << " in " << kRawLog;
    const std::regex record("<190>\\w{3} [ 1-3]\\d \\d\\d:\\d\\d:\\d\\d " + quillfen::log::programTag() + "\\[" +
                            std::to_string(::getpid()) + "\\]: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d " + marker);
    EXPECT_TRUE(std::regex_match(*line, record)) << *line;
}

} // namespace
