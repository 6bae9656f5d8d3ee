// The system-log daemon is restarted while requests keep coming: its socket disappears and a
// new one takes its place. Scrapes never depend on it, and the log connection that is the
// process log's destination reaches the new daemon through one reconnect, after which its
// records keep arriving there.
#include "fault_support.hpp"

#include "support/canned_http.hpp"
#include "support/exporter.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace quillfen::test {
namespace {

// The server's own warning for a query with ";": a log line that no scrape causes, so it goes
// through whatever connection is the destination at that moment.
constexpr char semicolonPath[] = "/?a;b";
constexpr char semicolonWarningPart[] = "http: the query of this request contains \";\"";

class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        char pattern[] = "/tmp/quillfen-rundir-XXXXXX";
        if (::mkdtemp(pattern))
            path_ = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int countContaining(const std::vector<std::string>& records, const std::string& text)
{
    int n = 0;
    for (const auto& record : records)
        n += record.find(text) != std::string::npos;
    return n;
}

TEST(SyslogRestart, RecordsKeepArrivingAfterOneReconnectWhileScrapesGoOn)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    TemporaryDirectory run;
    ASSERT_FALSE(run.path().empty());
    const std::string socketPath = run.path() + "/syslog";
    const QueueList queues = queueList(5);
    CannedHttpServer broker(cannedReply(200, "OK", "application/json", queues.reply));
    ASSERT_TRUE(broker.listening());

    std::optional<SyslogReceiver> daemon;
    daemon.emplace(socketPath);
    ASSERT_TRUE(daemon->bound());
    Exporter exporter(testBrokerOptions(broker.port()),
                      SyslogPlacement::runDirectory(run.path()));
    ASSERT_TRUE(exporter.listening()) << exporter.why();

    // The first scrape makes its connection to the first daemon the destination.
    Scrape first = exporter.scrape();
    ASSERT_EQ(first.response.statusLine, statusOk) << first.raw;
    ASSERT_EQ(first.response.body, queues.metrics);
    exporter.scrape(semicolonPath);
    ASSERT_TRUE(daemon->waitFor(semicolonWarningPart)) << exporter.standardError();

    {
        // Scrapes, welcome pages and warnings while the daemon goes away.
        // The daemon reads all the time, as a real one does: a datagram socket holds only a
        // few unread records before senders have to wait.
        Load load(exporter.port(), {"/metrics", "/", semicolonPath});
        while (load.answered() < 100)
            daemon->records();
        daemon.reset();
        const int before = load.answered();
        while (load.answered() < before + 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        load.stop();
        auto tally = load.tally();
        EXPECT_EQ(tally.size(), 1u);
        EXPECT_GT(tally[statusOk], 0);
    }

    // The daemon comes back with a new socket. No scrape has opened a connection to it: the
    // next warning goes through the old destination, which reconnects and sends it there.
    daemon.emplace(socketPath);
    ASSERT_TRUE(daemon->bound());
    {
        Load load(exporter.port(), {"/", semicolonPath});
        ASSERT_TRUE(daemon->waitFor(semicolonWarningPart, std::chrono::seconds(20))) << exporter.standardError();
        load.stop();
        auto tally = load.tally();
        EXPECT_EQ(tally.size(), 1u);
        EXPECT_GT(tally[statusOk], 0);
    }
    // The log writer thread sends the load's warnings behind its answers: count them once
    // they have all come (no record for a while, the daemon reading all the time).
    for (std::size_t before = 0; before != daemon->records().size();) {
        before = daemon->records().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // From now on every warning arrives, one record each.
    const int seen = countContaining(daemon->records(), semicolonWarningPart);
    constexpr int more = 20;
    for (int i = 0; i < more; ++i) {
        ASSERT_EQ(exporter.scrape(semicolonPath).response.statusLine, statusOk);
        daemon->records();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (countContaining(daemon->records(), semicolonWarningPart) < seen + more &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(countContaining(daemon->records(), semicolonWarningPart), seen + more);
    for (const auto& record : daemon->records())
        EXPECT_EQ(record.rfind("<190>", 0), 0u) << record;

    Scrape last = exporter.scrape();
    EXPECT_EQ(last.response.statusLine, statusOk) << last.raw;
    EXPECT_EQ(last.response.body, queues.metrics);
    EXPECT_EQ(exporter.standardError(), "");
}

} // namespace
} // namespace quillfen::test
