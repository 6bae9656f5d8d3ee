// A broker that accepts the connection and never answers: a build whose exchange is bounded
// to one second answers the scrape 503 once the bound expires and logs the expiry as the
// send's failure line.
#include "support/exporter.hpp"
#include "support/scripted_broker.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

TEST(SilentBroker, BoundedExchangeAnswersServiceUnavailableAndLogsTheExpiry)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    ScriptedBroker broker({}, ScriptedReply::neverAnswer());
    SyslogReceiver syslog;
    ASSERT_TRUE(syslog.bound());
    Exporter exporter({"-url=" + broker.url(), "-consumer=silent"}, SyslogPlacement::own(syslog), {},
                      ExporterStart{testProgram("quillfen_short_bound"), std::nullopt});
    ASSERT_TRUE(exporter.listening()) << exporter.why();

    Scrape scrape = exporter.scrape();

    EXPECT_EQ(scrape.response.statusLine, serviceUnavailable) << scrape.raw;
    EXPECT_EQ(scrape.response.body, "") << scrape.raw;
    EXPECT_TRUE(broker.waitForRequests(1));
    const std::string line =
        "Get \"" + broker.url() + "/api/queues?page=1&name=silent\": broker exchange took longer than 1000 ms\n";
    auto record = syslog.waitFor(line);
    ASSERT_TRUE(record) << "no record with " << line << "; stderr: " << exporter.standardError();
    EXPECT_EQ(record->rfind("<190>", 0), 0u) << *record;
    EXPECT_TRUE(record->ends_with(" " + line)) << *record;

    // The welcome page and the next scrape do not wait on the silent exchange that went before.
    EXPECT_EQ(exporter.scrape("/").response.statusLine, statusOk);
    EXPECT_EQ(exporter.scrape().response.statusLine, serviceUnavailable);
}

} // namespace
} // namespace quillfen::test
