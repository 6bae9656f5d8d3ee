// Where the process log goes around a scrape: a real rsyslog receives the failure lines from
// the first scrape on; without any system-log socket the scrape still answers with metrics.
#include "support/exporter.hpp"

#include "support/prometheus.hpp"
#include "support/rabbitmq.hpp"
#include "support/rsyslog.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

// Standard error is expected to carry this text when the process has no system-log socket to
// deliver to, as in the second test.
constexpr char syslogDeliveryError[] = "Unix syslog delivery error";

TEST(SystemLog, FirstScrapeMovesTheProcessLogToTheSystemLog)
{
    QUILLFEN_REQUIRE_SERVICE(rsyslog::daemonUp(), "rsyslog");
    const std::string prefix = rabbitmq::uniquePrefix();
    // Nothing listens on this port, so the broker request fails and the scrape answers 503 with an
    // empty body, which produces the failure line this test looks for.
    const std::uint16_t brokerPort = closedPort();
    // The tag is the base name of argv[0], whatever path stands before it.
    Exporter exporter({"-url=http://127.0.0.1:" + std::to_string(brokerPort), "-consumer=" + prefix},
                      SyslogPlacement::host(), "./some/dir/quillfen-tag-check");
    ASSERT_TRUE(exporter.listening()) << exporter.why();

    Scrape scrape = exporter.scrape();

    EXPECT_EQ(scrape.response.statusLine, serviceUnavailable) << scrape.raw;
    EXPECT_EQ(scrape.response.body, "");
    const std::string failure =
        "Get \"http://127.0.0.1:" + std::to_string(brokerPort) + "/api/queues?page=1&name=" + prefix + "\": ";
    const std::string tagAndPid = " quillfen-tag-check[" + std::to_string(exporter.pid()) + "]: ";
    // The record must hold both the request failure and this process's tag and pid, so lines from
    // other exporter runs in the shared rsyslog log cannot satisfy the wait.
    auto record = rsyslog::waitForRecord(failure, tagAndPid);
    ASSERT_TRUE(record) << "no record with " << failure << " in " << rsyslog::rawLogPath()
                        << "; stderr: " << exporter.standardError();
    // rfind at position 0 is a starts-with check: the record must open with the priority field
    // "<190>".
    EXPECT_EQ(record->rfind("<190>", 0), 0u) << *record;
    // "<190>Mmm dd hh:mm:ss tag[pid]: yyyy/mm/dd hh:mm:ss Get ..."
    EXPECT_EQ(record->find(tagAndPid), 20u) << *record;
    // Offsets from the layout above: "<190>" is 5 bytes and "Mmm dd hh:mm:ss " 16, so the tag
    // starts at 20. The process's own "yyyy/mm/dd hh:mm:ss " adds another 20 after it.
    EXPECT_EQ(record->find(failure), 20 + tagAndPid.size() + 20) << *record;
    // Standard error must not hold the failure, so the log has already moved to the system log
    // when the first scrape fails.
    EXPECT_EQ(exporter.standardError().find("Get \""), std::string::npos) << exporter.standardError();
    EXPECT_EQ(exporter.standardOutput(), "");
}

TEST(SystemLog, WithoutAnySocketTheScrapeStillAnswersAndTheFailureGoesToStandardError)
{
    // A private mount namespace lets the exporter run with no system-log socket at all, whatever
    // the host has.
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    QUILLFEN_REQUIRE_SERVICE(rabbitmq::brokerUp(), "RabbitMQ");
    const std::string prefix = rabbitmq::uniquePrefix();
    rabbitmq::QueueSet queues;
    ASSERT_TRUE(queues.add(prefix + "unlogged", 1));
    ASSERT_TRUE(queues.settled());
    // The node is read back from the broker so the expected metric line names the node the queue
    // actually lives on.
    const std::string node = rabbitmq::queueState(prefix + "unlogged")->node;

    Exporter exporter({"-consumer=" + prefix}, SyslogPlacement::none());
    ASSERT_TRUE(exporter.listening()) << exporter.why();
    Scrape scrape = exporter.scrape();

    EXPECT_EQ(scrape.response.statusLine, statusOk) << scrape.raw;
    EXPECT_EQ(scrape.response.body, metricLine(prefix + "unlogged", node, 1) + "\n") << scrape.raw;
    EXPECT_TRUE(prometheus::checkMetrics(scrape.response.body).parsed);
    // The scrape answer comes first, and the delivery error reaches standard error later, so it is
    // awaited for up to 10 seconds.
    EXPECT_TRUE(exporter.waitForStandardError(syslogDeliveryError, std::chrono::seconds(10))) << exporter.standardError();
}

} // namespace
} // namespace quillfen::test
