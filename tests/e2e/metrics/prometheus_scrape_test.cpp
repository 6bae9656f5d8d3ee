// A real Prometheus scraping the program every second: the series it stores are the broker's
// queues, and a target whose broker cannot be reached is down.
#include "support/exporter.hpp"

#include "support/prometheus.hpp"
#include "support/rabbitmq.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace quillfen::test {
namespace {

using Series = std::set<std::tuple<std::string, std::string, std::string>>; // name, node, value

Series seriesOf(const std::vector<prometheus::Sample>& samples)
{
    Series out;
    for (const auto& sample : samples) {
        auto label = [&](const char* name) {
            auto found = sample.labels.find(name);
            return found == sample.labels.end() ? std::string("<none>") : found->second;
        };
        out.insert({label("conference_name"), label("node_name"), sample.value});
    }
    return out;
}

class PrometheusScrape : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUILLFEN_REQUIRE_SERVICE(rabbitmq::brokerUp(), "RabbitMQ");
        prefix = rabbitmq::uniquePrefix();
    }

    std::string prefix;
    rabbitmq::QueueSet queues;
};

TEST_F(PrometheusScrape, StoresTheSeriesAndValuesOfTheBroker)
{
    const std::vector<std::pair<std::string, int>> wanted = {{prefix + "first", 1},
                                                             {prefix + "with \"quotes\" and \\", 2}};
    for (const auto& [name, consumers] : wanted)
        ASSERT_TRUE(queues.add(name, consumers)) << name;
    ASSERT_TRUE(queues.settled());
    const std::string node = rabbitmq::queueState(wanted[0].first)->node;
    Series expected;
    for (const auto& [name, consumers] : wanted)
        expected.insert({name, node, std::to_string(consumers)});

    Exporter exporter({"-consumer=" + prefix});
    ASSERT_TRUE(exporter.listening()) << exporter.why();
    Scrape own = exporter.scrape();
    EXPECT_TRUE(prometheus::checkMetrics(own.response.body).parsed) << own.response.body;
    prometheus::Server server({exporter.address()});
    ASSERT_TRUE(server.ready()) << server.why();

    std::vector<prometheus::Sample> last;
    const std::string query = "tarnwick_fs_conferences_shared{conference_name=~\"" + prefix + ".*\"}";
    bool stored = server.waitFor(query, [&](const auto& samples) { return seriesOf(samples) == expected; }, last);

    EXPECT_TRUE(stored) << "last answer had " << last.size() << " samples; prometheus: " << server.log();
    std::vector<prometheus::Sample> up;
    EXPECT_TRUE(server.waitFor("up", [](const auto& s) { return s.size() == 1 && s[0].value == "1"; }, up));
}

TEST_F(PrometheusScrape, TargetWithUnreachableBrokerIsDown)
{
    ASSERT_TRUE(queues.add(prefix + "reachable", 0));
    Exporter healthy({"-consumer=" + prefix});
    Exporter cutOff({"-url=http://127.0.0.1:" + std::to_string(closedPort()), "-consumer=" + prefix});
    ASSERT_TRUE(healthy.listening()) << healthy.why();
    ASSERT_TRUE(cutOff.listening()) << cutOff.why();
    prometheus::Server server({healthy.address(), cutOff.address()});
    ASSERT_TRUE(server.ready()) << server.why();

    std::vector<prometheus::Sample> last;
    bool seen = server.waitFor(
        "up",
        [&](const auto& samples) {
            auto valueFor = [&](const std::string& instance) {
                auto found = std::find_if(samples.begin(), samples.end(), [&](const prometheus::Sample& s) {
                    return s.labels.count("instance") && s.labels.at("instance") == instance;
                });
                return found == samples.end() ? std::string() : found->value;
            };
            return valueFor(healthy.address()) == "1" && valueFor(cutOff.address()) == "0";
        },
        last);

    EXPECT_TRUE(seen) << "last answer had " << last.size() << " samples; prometheus: " << server.log();
    Scrape failed = cutOff.scrape();
    EXPECT_EQ(failed.response.statusLine, serviceUnavailable) << failed.raw;
    EXPECT_TRUE(prometheus::checkMetrics(failed.response.body).parsed);
}

} // namespace
} // namespace quillfen::test
