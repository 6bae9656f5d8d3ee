// The shared connection pool: reuse, the retry on a dead pooled connection,
// concurrent exchanges from several threads.
#include "exchange_fixture.hpp"
#include "support/scripted_broker.hpp"

#include <boost/asio/thread_pool.hpp>

#include <future>

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

TEST(BrokerPool, ReusesAnIdleConnection)
{
    ScriptedBroker broker({}, ScriptedReply::raw(httpReply(200, "ok")));
    ExchangeRunner runner;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(runner.fetch(broker.url() + "/").body, "ok");
    EXPECT_EQ(broker.connectionsAccepted(), 1);
}

TEST(BrokerPool, ReplyAskingForCloseIsNotReused)
{
    ScriptedBroker broker({}, ScriptedReply::raw(httpReply(200, "ok", "Connection: close\r\n")));
    ExchangeRunner runner;
    EXPECT_EQ(runner.fetch(broker.url() + "/").body, "ok");
    EXPECT_EQ(runner.fetch(broker.url() + "/").body, "ok");
    EXPECT_EQ(broker.connectionsAccepted(), 2);
}

TEST(BrokerPool, RequestGoesOutAgainWhenAPooledConnectionDiesBeforeTheReply)
{
    // The second request reaches the pooled connection, which the broker then
    // closes without a byte of reply; the client sends it again on a new one.
    ScriptedBroker broker({ScriptedReply::raw(httpReply(200, "first")), ScriptedReply::closeWithoutReply(),
                           ScriptedReply::raw(httpReply(200, "second"))});
    ExchangeRunner runner;
    EXPECT_EQ(runner.fetch(broker.url() + "/").body, "first");
    Fetched second = runner.fetch(broker.url() + "/");
    EXPECT_EQ(second.sendFailure, "");
    EXPECT_EQ(second.body, "second");
    auto requests = broker.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_NE(requests[2].connection, requests[1].connection);
    EXPECT_EQ(requests[2].bytes, requests[1].bytes);
}

TEST(BrokerPool, FailureOnANewConnectionIsFinal)
{
    ScriptedBroker broker({ScriptedReply::closeWithoutReply()}, ScriptedReply::raw(httpReply(200, "never")));
    ExchangeRunner runner;
    Fetched fetched = runner.fetch(broker.url() + "/q");
    EXPECT_EQ(fetched.sendFailure, "Get \"" + broker.url() + "/q\": Empty reply from server");
    EXPECT_EQ(broker.requests().size(), 1u);
}

TEST(BrokerPool, ConcurrentExchangesOnManyThreadsEachGetTheirReply)
{
    ScriptedBroker broker({}, ScriptedReply::raw(httpReply(200, std::string(100000, 'z'))));
    ExchangeRunner runner;
    std::vector<std::string> urls;
    for (int i = 0; i < 40; ++i)
        urls.push_back(broker.url() + "/q" + std::to_string(i));
    auto results = runner.fetchAll(urls, {}, broker::kExchangeTimeLimit, 4);
    for (const auto& r : results) {
        EXPECT_EQ(r.sendFailure, "");
        EXPECT_EQ(r.body, std::string(100000, 'z'));
    }
    EXPECT_EQ(broker.requests().size(), 40u);
    // Afterwards the two idle connections are reused; the third exchange needs a new one.
    const int accepted = broker.connectionsAccepted();
    auto again = runner.fetchAll(std::vector<std::string>(3, broker.url() + "/again"), {}, broker::kExchangeTimeLimit, 2);
    for (const auto& r : again)
        EXPECT_EQ(r.body, std::string(100000, 'z'));
    EXPECT_LE(broker.connectionsAccepted(), accepted + 1);
}

TEST(BrokerPool, ConcurrentExchangesUseConnectionsOfTheirOwnAndTwoStayIdle)
{
    ScriptedBroker broker({}, ScriptedReply::raw(httpReply(200, "ok")));
    ExchangeRunner runner;
    auto results = runner.fetchAll(std::vector<std::string>(3, broker.url() + "/"));
    for (const auto& r : results)
        EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(broker.connectionsAccepted(), 3);
    // One of the three is closed; the other two serve the next exchanges.
    auto again = runner.fetchAll(std::vector<std::string>(2, broker.url() + "/"));
    for (const auto& r : again)
        EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(broker.connectionsAccepted(), 3);
    EXPECT_TRUE(broker.waitForClientCloses(1));
    EXPECT_EQ(broker.connectionsClosedByClient(), 1);
}

TEST(BrokerPool, SharedPoolServesCoroutinesOnAMultiThreadedContext)
{
    ScriptedBroker broker({}, ScriptedReply::raw(httpReply(200, "shared")));
    asio::thread_pool threads(4);
    std::atomic<int> good = 0;
    std::atomic<int> left = 16;
    std::promise<void> done;
    for (int i = 0; i < 16; ++i)
        asio::co_spawn(threads,
                       exchange(broker::sharedPool(threads.get_executor()), broker.url() + "/", {},
                                broker::kExchangeTimeLimit),
                       [&](std::exception_ptr, Fetched fetched) {
                           if (fetched.body == "shared")
                               ++good;
                           if (--left == 0)
                               done.set_value();
                       });
    done.get_future().wait();
    EXPECT_EQ(good, 16);
    threads.join();
}

} // namespace
} // namespace quillfen::test
