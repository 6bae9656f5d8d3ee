// The test harness against the real services: private system-log sockets, the broker's
// queues and consumers, Prometheus scraping a target, promtool's check.
#include "support/canned_http.hpp"
#include "support/process.hpp"
#include "support/prometheus.hpp"
#include "support/rabbitmq.hpp"
#include "support/services.hpp"
#include "support/syslog_namespace.hpp"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

// Runs the syslog_probe program with the given text under the placement, expects it to exit 0
// within 10 seconds, and returns its standard output for the caller to check.
std::string runProbe(const SyslogPlacement& placement, const std::string& text)
{
    ProcessOptions options;
    options.program = testProgram("syslog_probe");
    // The first argument repeats the program path, as argv[0] does.
    options.args = {options.program, text};
    Process probe(withSyslog(options, placement));
    EXPECT_EQ(probe.exitCode(std::chrono::seconds(10)), 0) << probe.standardError();
    return probe.standardOutput();
}

TEST(SyslogNamespace, OwnSocketReceivesTheRecordsOfThatProcessAlone)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    SyslogReceiver receiver;
    ASSERT_TRUE(receiver.bound());

    std::string said = runProbe(SyslogPlacement::own(receiver), "own-socket-check");

    EXPECT_NE(said.find("sent to"), std::string::npos) << said;
    auto record = receiver.waitFor("own-socket-check");
    ASSERT_TRUE(record);
    // The tag is the probe's program name, and the priority field comes first.
    EXPECT_EQ(record->rfind("<190>syslog_probe[", 0), 0u) << *record;
}

TEST(SyslogNamespace, NoneLeavesNoSocketToConnectTo)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    EXPECT_EQ(runProbe(SyslogPlacement::none(), "no-socket-check"), "no socket\n");
}

TEST(Broker, ConsumerCountsFollowTheConsumersHeld)
{
    QUILLFEN_REQUIRE_SERVICE(rabbitmq::brokerUp(), "RabbitMQ");
    // The quote and backslash in the name check that queue names survive every escaping step on
    // the way to and from the broker.
    std::string name = rabbitmq::uniquePrefix() + "quote\" back\\slash";
    rabbitmq::QueueSet queues;
    ASSERT_TRUE(queues.add(name, 0));
    {
        // Both consumers live only in this block. After first.stop() the count falls to 1, and the
        // end of the block must bring it to 0.
        rabbitmq::Consumer first(name), second(name);
        auto state = rabbitmq::waitForConsumers(name, 2);
        ASSERT_TRUE(state);
        EXPECT_NE(state->node.find('@'), std::string::npos) << state->node;
        first.stop();
        EXPECT_TRUE(rabbitmq::waitForConsumers(name, 1));
    }
    EXPECT_TRUE(rabbitmq::waitForConsumers(name, 0));
}

TEST(Prometheus, QueriesShowWhatATargetServes)
{
    // The label value holds an escaped quote, and the check below expects Prometheus to have
    // unescaped it to a"b.
    CannedHttpServer target(cannedReply(200, "OK", "text/plain; version=0.0.4",
                                        "harness_probe{label=\"a\\\"b\"} 7\n"));
    ASSERT_TRUE(target.listening());
    prometheus::Server server({"127.0.0.1:" + std::to_string(target.port())});
    ASSERT_TRUE(server.ready()) << server.why();

    std::vector<prometheus::Sample> last;
    // waitFor keeps querying until the predicate holds and leaves the last samples it saw in last.
    bool seen = server.waitFor(
        "harness_probe", [](const auto& samples) { return samples.size() == 1 && samples[0].value == "7"; }, last);

    ASSERT_TRUE(seen) << server.log();
    EXPECT_EQ(last[0].labels.at("label"), "a\"b");
}

TEST(Promtool, OnlyParsingErrorsFail)
{
    struct Case {
        std::string body;
        bool parsed;
    };
    // The empty body and a body with only a lint finding must pass. An unescaped quote inside a
    // label value and a non-numeric sample value must fail.
    const Case cases[] = {
        {"", true},
        {"m{a=\"x\\\"y\\\\z\\n\", b=\"c\"} 1\n", true}, // lint finding (no HELP), still parsed
        {"m{a=\"x\"y\"} 1\n", false},
        {"m{a=\"x\"} one\n", false},
    };
    for (const auto& c : cases) {
        auto check = prometheus::checkMetrics(c.body);
        EXPECT_EQ(check.parsed, c.parsed) << c.body << "\n" << check.output;
    }
}

} // namespace
} // namespace quillfen::test
