// Ten thousand idle connections held open at once (some silent, some in the middle of a
// request head, some kept alive after a request): each keeps its connection, and scrapes and
// welcome pages on new connections are still answered in full.
#include "fault_support.hpp"

#include "support/canned_http.hpp"
#include "support/exporter.hpp"
#include "support/services.hpp"
#include "support/socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace quillfen::test {
namespace {

constexpr int idleConnections = 10000;
// The test's own descriptors besides the idle connections.
constexpr long spareDescriptors = 500;

enum class Idle { silent, halfHead, keptAlive };

Idle kindOf(int i) { return static_cast<Idle>(i % 3); }

TEST(IdleConnections, TenThousandAreHeldWhileScrapesSucceed)
{
    QUILLFEN_REQUIRE_SERVICE(raiseOwnOpenFileLimit(idleConnections + spareDescriptors),
                             "an open-file hard limit of " + std::to_string(idleConnections + spareDescriptors));
    const QueueList queues = queueList(100);
    CannedHttpServer broker(cannedReply(200, "OK", "application/json", queues.reply));
    ASSERT_TRUE(broker.listening());
    Exporter exporter(testBrokerOptions(broker.port()));
    ASSERT_TRUE(exporter.listening()) << exporter.why();
    const std::string host = "Host: " + exporter.address() + "\r\n";
    const std::string welcome = "GET / HTTP/1.1\r\n" + host + "\r\n";
    const int resting = openDescriptors(exporter.pid());

    std::vector<std::unique_ptr<TcpClient>> idle;
    idle.reserve(idleConnections);
    for (int i = 0; i < idleConnections; ++i) {
        auto client = std::make_unique<TcpClient>("127.0.0.1", exporter.port());
        ASSERT_TRUE(client->connected()) << "connection " << i;
        if (kindOf(i) == Idle::halfHead) {
            ASSERT_TRUE(client->send("GET / HTTP/1.1\r\n" + host));
        } else if (kindOf(i) == Idle::keptAlive) {
            ASSERT_TRUE(client->send(welcome));
        }
        idle.push_back(std::move(client));
    }
    for (int i = 0; i < idleConnections; ++i) {
        if (kindOf(i) == Idle::keptAlive) {
            ASSERT_EQ(parseResponse(idle[i]->readResponse()).statusLine, statusOk) << "connection " << i;
        }
    }

    // The server holds every one of them (what it held at rest may have included a probe
    // connection of the start-up check, hence the one spare).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (openDescriptors(exporter.pid()) < resting - 1 + idleConnections && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(openDescriptors(exporter.pid()), resting - 1 + idleConnections);

    for (int i = 0; i < 3; ++i) {
        Scrape scrape = exporter.scrape();
        EXPECT_EQ(scrape.response.statusLine, statusOk) << scrape.raw;
        EXPECT_EQ(scrape.response.body, queues.metrics);
    }
    EXPECT_EQ(exporter.scrape("/").response.statusLine, statusOk);

    // The idle connections are still served when they speak again.
    for (int i = 0; i < idleConnections; i += 97) {
        TcpClient& client = *idle[i];
        switch (kindOf(i)) {
        case Idle::silent: EXPECT_TRUE(client.send(welcome)); break;
        case Idle::halfHead: EXPECT_TRUE(client.send("\r\n")); break;
        case Idle::keptAlive: EXPECT_TRUE(client.send(welcome)); break;
        }
        EXPECT_EQ(parseResponse(client.readResponse()).statusLine, statusOk) << "connection " << i;
    }
    EXPECT_TRUE(exporter.running());
}

} // namespace
} // namespace quillfen::test
