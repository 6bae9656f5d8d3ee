// A record sent over the standard daemon sockets reaches a real rsyslogd intact.
#include "log/logger.hpp"
#include "log/syslog.hpp"
#include "support/rsyslog.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <regex>

namespace quillfen::test {
namespace {

TEST(Rsyslog, RecordArrivesWithPriorityTagAndPid)
{
    QUILLFEN_REQUIRE_SERVICE(rsyslog::daemonUp(), "rsyslog");

    auto opening = log::openSyslog(log::kLocal7Info, log::programTag());
    ASSERT_TRUE(opening.has_value()) << opening.error().text;
    log::Logger logger(*opening);
    const std::string marker = "quillfen-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
    logger.log(marker);

    auto line = rsyslog::waitForRecord(marker, {}, std::chrono::seconds(30));
    ASSERT_TRUE(line.has_value()) << "no record with " << marker << " in " << rsyslog::rawLogPath();
    const std::regex record("<190>\\w{3} [ 1-3]\\d \\d\\d:\\d\\d:\\d\\d " + log::programTag() + "\\[" +
                            std::to_string(::getpid()) + "\\]: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d " + marker);
    EXPECT_TRUE(std::regex_match(*line, record)) << *line;
}

} // namespace
} // namespace quillfen::test
