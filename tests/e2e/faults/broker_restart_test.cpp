// The broker is killed in the middle of a scrape and started again on the same port: the
// scrape in flight and the scrapes while it is down answer 503 with a failure line each, and
// once it is back the same quillfen process answers 200 again, also over a kept-alive
// connection that the killed broker had left in the pool.
#include "fault_support.hpp"

#include "support/exporter.hpp"
#include "support/scripted_broker.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace quillfen::test {
namespace {

TEST(BrokerRestart, ScrapesFailWhileItIsDownAndRecoverWithoutRestartingQuillfen)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    const QueueList queues = queueList(3);
    const ScriptedReply answer = ScriptedReply::raw(brokerReply(queues.reply));

    // First life: one answer (its connection stays in the pool), then a request that hangs.
    std::optional<ScriptedBroker> broker;
    broker.emplace(std::vector<ScriptedReply>{answer, ScriptedReply::neverAnswer()}, answer);
    ASSERT_TRUE(broker->listening());
    const std::uint16_t port = broker->port();
    const std::string query = broker->url() + "/api/queues?page=1&name=restart";

    SyslogReceiver syslog;
    ASSERT_TRUE(syslog.bound());
    Exporter exporter({"-url=" + broker->url(), "-consumer=restart"}, SyslogPlacement::own(syslog));
    ASSERT_TRUE(exporter.listening()) << exporter.why();
    const int pid = exporter.pid();

    Scrape first = exporter.scrape();
    EXPECT_EQ(first.response.statusLine, statusOk) << first.raw;
    EXPECT_EQ(first.response.body, queues.metrics);

    // A scrape waits on the hanging request; the broker is killed under it.
    auto inFlight = std::async(std::launch::async, [&] { return exporter.scrape(); });
    ASSERT_TRUE(broker->waitForRequests(2));
    broker.reset();
    Scrape cut = inFlight.get();
    EXPECT_EQ(cut.response.statusLine, serviceUnavailable) << cut.raw;
    EXPECT_EQ(cut.response.body, "");

    // Down: refused connections.
    for (int i = 0; i < 3; ++i) {
        Scrape down = exporter.scrape();
        EXPECT_EQ(down.response.statusLine, serviceUnavailable) << down.raw;
        EXPECT_EQ(down.response.body, "");
    }
    EXPECT_TRUE(syslog.waitFor("Get \"" + query + "\": "));
    EXPECT_EQ(exporter.scrape("/").response.statusLine, statusOk);

    // Second life on the same port: every scrape answers again, from the same process.
    broker.emplace(std::vector<ScriptedReply>{}, answer, port);
    ASSERT_TRUE(broker->listening()) << "port " << port << " could not be bound again";
    for (int i = 0; i < 3; ++i) {
        Scrape back = exporter.scrape();
        EXPECT_EQ(back.response.statusLine, statusOk) << back.raw;
        EXPECT_EQ(back.response.body, queues.metrics);
    }
    EXPECT_TRUE(exporter.running());
    EXPECT_EQ(exporter.pid(), pid);
    // The three scrapes after the restart shared kept-alive connections.
    EXPECT_LT(broker->connectionsAccepted(), 3);

    // Killed again between scrapes: the pooled connection is dead; the next scrape after the
    // restart is sent again on a fresh connection and succeeds.
    broker.reset();
    broker.emplace(std::vector<ScriptedReply>{}, answer, port);
    ASSERT_TRUE(broker->listening());
    Scrape retried = exporter.scrape();
    EXPECT_EQ(retried.response.statusLine, statusOk) << retried.raw;
    EXPECT_EQ(retried.response.body, queues.metrics);
    EXPECT_EQ(exporter.standardOutput(), "");
}

} // namespace
} // namespace quillfen::test
