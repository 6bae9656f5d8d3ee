// A broker reply may hold at most 100,000 queue records: one more fails the scrape with 503 and
// one log line instead of being decoded, however small the reply is on the wire. Of a mismatched
// value and too many records, the one that comes first in the reply is reported.
#include "support/canned_http.hpp"
#include "support/exporter.hpp"
#include "support/gzip.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace quillfen::test {
namespace {

constexpr std::size_t limit = 100000;
constexpr char tooManyLine[] = "broker reply holds more than 100000 queue records";
constexpr char decodingFailureLine[] = "Can not unmarshal JSON\n";

std::string queue(std::size_t i)
{
    return R"({"name":"q)" + std::to_string(i) + R"(","node":"rabbit@n","consumers":)" + std::to_string(i % 7) + "}";
}

// A reply object whose items array holds `before`, then `count` queues, then `after`.
std::string reply(std::size_t count, const std::string& before = "", const std::string& after = "")
{
    std::string text = R"({"items":[)" + before;
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 && before.empty() ? "" : ",") + queue(i);
    return text + after + "]}";
}

std::string metricsOf(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += metricLine("q" + std::to_string(i), "rabbit@n", static_cast<long long>(i % 7)) + "\n";
    return text;
}

std::string gzipReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

struct Outcome {
    Scrape scrape;
    std::string standardOutput;
    std::vector<std::string> records; // system-log records after the scrape
};

// One scrape of a fresh exporter whose broker answers `raw`; waits for `logged` in the system
// log and for `written` on standard output when they are not empty (the log writer thread
// writes both a little after the answer).
Outcome scrapeWith(const std::string& raw, const std::string& logged, const std::string& written = {})
{
    CannedHttpServer broker(raw);
    EXPECT_TRUE(broker.listening());
    SyslogReceiver syslog;
    Exporter exporter(testBrokerOptions(broker.port()), SyslogPlacement::own(syslog));
    EXPECT_TRUE(exporter.listening()) << exporter.why();
    Outcome outcome;
    outcome.scrape = exporter.scrape();
    if (!logged.empty()) {
        EXPECT_TRUE(syslog.waitFor(logged)) << "no record with " << logged << "; stderr: " << exporter.standardError();
    }
    if (!written.empty()) {
        EXPECT_TRUE(exporter.waitForStandardOutput(written, std::chrono::seconds(10))) << exporter.standardOutput();
    }
    outcome.standardOutput = exporter.standardOutput();
    outcome.records = syslog.records();
    return outcome;
}

bool mentions(const std::vector<std::string>& records, const std::string& text)
{
    for (const auto& record : records)
        if (record.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(BrokerReplyRecords, AHundredThousandRecordsAreServedAndOneMoreFailsTheScrape)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");

    Outcome fits = scrapeWith(cannedReply(200, "OK", "application/json", reply(limit)), "");
    EXPECT_EQ(fits.scrape.response.statusLine, statusOk);
    const std::string expected = metricsOf(limit);
    EXPECT_TRUE(fits.scrape.response.body == expected)
        << "a body of " << fits.scrape.response.body.size() << " bytes, " << expected.size() << " expected";
    EXPECT_EQ(fits.standardOutput, "");
    EXPECT_FALSE(mentions(fits.records, tooManyLine));

    const std::string over = reply(limit + 1);
    for (const auto& [name, raw] : {std::pair{"plain", cannedReply(200, "OK", "application/json", over)},
                                    std::pair{"gzip", gzipReply(gzipped(over))}}) {
        SCOPED_TRACE(name);
        Outcome fails = scrapeWith(raw, tooManyLine);
        EXPECT_EQ(fails.scrape.response.statusLine, serviceUnavailable);
        EXPECT_EQ(fails.scrape.response.body, "");
        EXPECT_EQ(fails.standardOutput, "");
        for (const auto& record : fails.records) {
            if (record.find(tooManyLine) != std::string::npos) {
                EXPECT_TRUE(record.ends_with(std::string(" ") + tooManyLine + "\n")) << record;
            }
        }
    }
}

TEST(BrokerReplyRecords, TheFirstOfAMismatchAndTooManyRecordsIsReported)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    struct Case {
        std::string name;
        std::string body;
        bool mismatchFirst;
    };
    std::string zeros = R"({"items":[0)";
    for (std::size_t i = 1; i < 2 * limit; ++i)
        zeros += ",0";
    zeros += "]}";
    const Case cases[] = {
        {"an items array of zeros, twice the limit", zeros, true},
        {"a mismatch, then too many records", reply(limit + 1, R"({"name":5})"), true},
        {"too many records, then a mismatch", reply(limit + 1, "", R"(,{"name":5})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = scrapeWith(cannedReply(200, "OK", "application/json", c.body), c.mismatchFirst ? "" : tooManyLine,
                                     c.mismatchFirst ? decodingFailureLine : "");
        EXPECT_EQ(outcome.scrape.response.statusLine, serviceUnavailable);
        EXPECT_EQ(outcome.scrape.response.body, "");
        EXPECT_EQ(outcome.standardOutput, c.mismatchFirst ? decodingFailureLine : "");
        EXPECT_EQ(mentions(outcome.records, tooManyLine), !c.mismatchFirst);
    }
}

} // namespace
} // namespace quillfen::test
