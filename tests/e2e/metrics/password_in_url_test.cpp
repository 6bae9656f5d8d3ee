// A password written into -url shows in no log line of the running program, even when it
// holds a "/" or "?" that ends the host part early, whichever step of the scrape fails.
#include "support/canned_http.hpp"
#include "support/exporter.hpp"
#include "support/password_pieces.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillfen::test {
namespace {

TEST(PasswordInUrl, NoLogLineShowsAnyPieceOfIt)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    CannedHttpServer broker(cannedReply(401, "Unauthorized", "text/plain", "no"));
    ASSERT_TRUE(broker.listening());
    const std::string open = std::to_string(broker.port());
    const std::string closed = std::to_string(closedPort());
    const std::string query = "/api/queues?page=1&name=x";
    struct Case {
        std::string name;
        std::string url;
        std::string password;
        std::string line; // the failure line's text, or its beginning when the network layer ends it
    };
    const Case cases[] = {
        {"the request cannot be built", "http://user:Zq9s/Kx7w@127.0.0.1:" + open, "Zq9s/Kx7w",
         "parse \"http://user:***@127.0.0.1:" + open + query + "\": invalid port \":***\" after host\n"},
        {"the request cannot be sent", "http://127.0.0.1:" + closed + "/Kx7w@127.0.0.1:" + open,
         closed + "/Kx7w", "Get \"http://127.0.0.1:***@127.0.0.1:" + open + query + "\": Failed to connect to "},
        // The digits of the password are the port that answers.
        {"the broker answers 401", "http://127.0.0.1:" + open + "?Kx7w@127.0.0.1:1", open + "?Kx7w",
         "Get \"http://127.0.0.1:***@127.0.0.1:1" + query + "\": broker answered status 401\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyslogReceiver syslog;
        ASSERT_TRUE(syslog.bound());
        Exporter exporter({"-url=" + c.url, "-consumer=x"}, SyslogPlacement::own(syslog));
        ASSERT_TRUE(exporter.listening()) << exporter.why();

        EXPECT_EQ(exporter.scrape().response.statusLine, serviceUnavailable);

        auto record = syslog.waitFor(c.line);
        ASSERT_TRUE(record) << "no record with " << c.line << "; stderr: " << exporter.standardError();
        EXPECT_EQ(record->find(c.line), record->rfind("]: ") + 3 + 20) << *record; // after the logger's date and time
        std::vector<std::string> everything = syslog.records();
        everything.push_back(exporter.standardError());
        everything.push_back(exporter.standardOutput());
        for (const std::string& text : everything)
            EXPECT_EQ(passwordPiecesIn(text, c.password), std::vector<std::string>()) << text;
    }
}

} // namespace
} // namespace quillfen::test
