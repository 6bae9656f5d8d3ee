// Scrapes whose broker exchange fails answer 503 with an empty body and leave one failure line
// in the system log; a reply that decodes answers 200 with escaped label values. The broker
// here is a loopback responder with a fixed reply; the system-log socket is the test's own.
#include "support/exporter.hpp"

#include "support/canned_http.hpp"
#include "support/prometheus.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace quillfen::test {
namespace {

struct Fault {
    std::string name;
    std::optional<std::string> reply; // nothing: no broker listens at all
    std::string logged;               // what follows the URL part of the failure line, or the whole text
    bool afterUrl;                    // the text comes after `Get "<url>": `
};

// Test names and failure messages show the row's name, not its bytes.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class BrokerFault : public ::testing::TestWithParam<Fault> {};

TEST_P(BrokerFault, AnswersServiceUnavailableAndLogsOneLine)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    const Fault& fault = GetParam();
    std::optional<CannedHttpServer> broker;
    std::uint16_t brokerPort = closedPort();
    if (fault.reply) {
        broker.emplace(*fault.reply);
        ASSERT_TRUE(broker->listening());
        brokerPort = broker->port();
    }
    SyslogReceiver syslog;
    ASSERT_TRUE(syslog.bound());
    const std::string url = "http://127.0.0.1:" + std::to_string(brokerPort);
    Exporter exporter({"-url=" + url, "-username=user", "-password=tromek", "-consumer=fault_queue"},
                      SyslogPlacement::own(syslog));
    ASSERT_TRUE(exporter.listening()) << exporter.why();

    Scrape scrape = exporter.scrape();

    EXPECT_EQ(scrape.response.statusLine, serviceUnavailable) << scrape.raw;
    EXPECT_EQ(scrape.response.body, "") << scrape.raw;
    EXPECT_FALSE(scrape.response.header("Content-Type")) << scrape.raw;
    EXPECT_TRUE(prometheus::checkMetrics(scrape.response.body).parsed);
    const std::string query = url + "/api/queues?page=1&name=fault_queue";
    const std::string line = fault.afterUrl ? "Get \"" + query + "\": " + fault.logged : fault.logged;
    auto record = syslog.waitFor(line);
    ASSERT_TRUE(record) << "no record with " << line << "; stderr: " << exporter.standardError();
    EXPECT_EQ(record->rfind("<190>", 0), 0u) << *record;
    EXPECT_NE(record->find("[" + std::to_string(exporter.pid()) + "]: "), std::string::npos) << *record;
    if (!fault.logged.empty()) { // the whole failure text is known: nothing follows it but the line feed
        EXPECT_TRUE(record->ends_with(" " + line + "\n")) << *record;
    }
    if (broker) {
        ASSERT_FALSE(broker->requests().empty());
        EXPECT_EQ(broker->requests()[0].rfind("GET /api/queues?page=1&name=fault_queue HTTP/1.1\r\n", 0), 0u)
            << broker->requests()[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scrape, BrokerFault,
    ::testing::Values(
        Fault{"ConnectionRefused", std::nullopt, "", true},
        Fault{"UnauthorizedWithJsonBody",
              cannedReply(401, "Unauthorized", "application/json", R"({"error":"not_authorized","reason":"Login failed"})"),
              "broker answered status 401", true},
        Fault{"ServerErrorWithHtmlBody",
              cannedReply(500, "Internal Server Error", "text/html", "<html>broken</html>"),
              "broker answered status 500", true},
        Fault{"BodyCutShort",
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"
              "{\"items\":[{\"name\":\"q\"",
              "unexpected EOF", false}),
    [](const ::testing::TestParamInfo<Fault>& info) { return info.param.name; });

// Every successful scrape names the exposition format, whatever its body holds (none at all, or a
// control byte that would make the body look binary); GET and HEAD alike.
TEST(BrokerReply, DecodedQueuesAnswerOkWithEscapedLabelValuesAndTheExpositionType)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    const std::string expositionType = "text/plain; version=0.0.4; charset=utf-8";
    struct Case {
        std::string items;
        std::string body;
    };
    const Case cases[] = {
        {R"([])", ""},
        {R"([{"name":"a\"b\\c\nd","node":"rabbit@h\"1","consumers":4},{"name":"plain","node":"n","consumers":0}])",
         metricLine("a\"b\\c\nd", "rabbit@h\"1", 4) + "\n" + metricLine("plain", "n", 0) + "\n"},
        {R"([{"name":"tab\there","node":"n","consumers":1}])", metricLine("tab\there", "n", 1) + "\n"},
    };
    for (const auto& c : cases) {
        CannedHttpServer broker(cannedReply(200, "OK", "application/json", R"({"items":)" + c.items + "}"));
        ASSERT_TRUE(broker.listening());
        SyslogReceiver syslog;
        Exporter exporter(testBrokerOptions(broker.port()),
                          SyslogPlacement::own(syslog));
        ASSERT_TRUE(exporter.listening()) << exporter.why();

        Scrape scrape = exporter.scrape();

        EXPECT_EQ(scrape.response.statusLine, statusOk) << scrape.raw;
        EXPECT_EQ(scrape.response.body, c.body) << scrape.raw;
        EXPECT_EQ(scrape.response.header("Content-Type"), expositionType) << scrape.raw;
        EXPECT_TRUE(prometheus::checkMetrics(scrape.response.body).parsed) << scrape.response.body;

        TcpClient client("127.0.0.1", exporter.port());
        ASSERT_TRUE(client.send("HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        ParsedResponse head = parseResponse(client.readResponse(true, std::chrono::seconds(30)));
        EXPECT_EQ(head.statusLine, statusOk) << head.head;
        EXPECT_EQ(head.header("Content-Type"), expositionType) << head.head;
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(exporter.standardOutput(), "");
    }
}

} // namespace
} // namespace quillfen::test
