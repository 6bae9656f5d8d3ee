// Scrapes of the built program against the real RabbitMQ broker: one line per matching queue
// with its node and consumer count, escaped label values, the default options, wrong credentials.
#include "support/exporter.hpp"

#include "support/prometheus.hpp"
#include "support/rabbitmq.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quillfen::test {
namespace {

class BrokerScrape : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUILLFEN_REQUIRE_SERVICE(rabbitmq::brokerUp(), "RabbitMQ");
        prefix = rabbitmq::uniquePrefix();
    }

    // The broker's node for a queue of this test.
    std::string nodeOf(const std::string& queue)
    {
        auto state = rabbitmq::queueState(queue);
        return state ? state->node : std::string();
    }

    static void expectParsesAsMetrics(const std::string& body)
    {
        auto check = prometheus::checkMetrics(body);
        EXPECT_TRUE(check.parsed) << "promtool rejects:\n" << body << "\n" << check.output;
    }

    std::string prefix;
    rabbitmq::QueueSet queues;
};

TEST_F(BrokerScrape, OneLinePerMatchingQueueWithItsNodeAndConsumers)
{
    struct Queue {
        std::string name;
        int consumers;
    };
    const std::vector<Queue> matching = {
        {prefix + "two", 2},
        {prefix + "idle", 0},
        {prefix + "say \"hi\" \\ to me", 1}, // the broker keeps no line feed in a name
    };
    for (const auto& queue : matching)
        ASSERT_TRUE(queues.add(queue.name, queue.consumers)) << queue.name;
    const std::string otherPrefix = rabbitmq::uniquePrefix();
    ASSERT_TRUE(queues.add(otherPrefix + "elsewhere", 1));
    ASSERT_TRUE(queues.settled());
    const std::string node = nodeOf(matching[0].name);
    ASSERT_FALSE(node.empty());

    Exporter exporter({"-url=http://127.0.0.1:15672", "-username=user", "-password=tromek", "-consumer=" + prefix});
    ASSERT_TRUE(exporter.listening()) << exporter.why();
    Scrape scrape = exporter.scrape();

    std::vector<std::string> expected;
    for (const auto& queue : matching)
        expected.push_back(metricLine(queue.name, node, queue.consumers));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scrape.response.statusLine, statusOk) << scrape.raw;
    EXPECT_EQ(sortedLines(scrape.response.body), expected) << scrape.raw;
    EXPECT_EQ(scrape.response.body.back(), '\n');
    expectParsesAsMetrics(scrape.response.body);
}

TEST_F(BrokerScrape, DefaultOptionsReachTheBrokerOfTheServiceScript)
{
    const std::string queue = prefix + "defaults";
    ASSERT_TRUE(queues.add(queue, 1));
    ASSERT_TRUE(queues.settled());

    Exporter exporter({"-consumer=" + prefix});
    ASSERT_TRUE(exporter.listening()) << exporter.why();
    Scrape scrape = exporter.scrape();

    EXPECT_EQ(scrape.response.statusLine, statusOk) << scrape.raw;
    EXPECT_EQ(scrape.response.body, metricLine(queue, nodeOf(queue), 1) + "\n") << scrape.raw;
    expectParsesAsMetrics(scrape.response.body);
}

TEST_F(BrokerScrape, ConsumerCountsFollowTheBrokerFromScrapeToScrape)
{
    const std::string queue = prefix + "changing";
    ASSERT_TRUE(queues.add(queue, 0));
    Exporter exporter({"-consumer=" + prefix});
    ASSERT_TRUE(exporter.listening()) << exporter.why();
    const std::string node = nodeOf(queue);

    for (int consumers : {0, 3}) {
        std::vector<std::unique_ptr<rabbitmq::Consumer>> held;
        for (int i = 0; i < consumers; ++i)
            held.push_back(std::make_unique<rabbitmq::Consumer>(queue));
        ASSERT_TRUE(rabbitmq::waitForConsumers(queue, consumers));
        Scrape scrape = exporter.scrape();
        EXPECT_EQ(scrape.response.body, metricLine(queue, node, consumers) + "\n") << scrape.raw;
        expectParsesAsMetrics(scrape.response.body);
    }
}

TEST_F(BrokerScrape, WrongCredentialsAnswerServiceUnavailable)
{
    ASSERT_TRUE(queues.add(prefix + "guarded", 0));

    Exporter exporter({"-username=user", "-password=not-tromek", "-consumer=" + prefix});
    ASSERT_TRUE(exporter.listening()) << exporter.why();
    Scrape scrape = exporter.scrape();

    EXPECT_EQ(scrape.response.statusLine, serviceUnavailable) << scrape.raw;
    EXPECT_EQ(scrape.response.body, "") << scrape.raw;
    expectParsesAsMetrics(scrape.response.body);
}

} // namespace
} // namespace quillfen::test
