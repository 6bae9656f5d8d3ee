// Scrapers that go away at any point of their request or of a long response: the server
// closes their connections without a word, keeps serving everyone else in full, and holds no
// descriptor for them afterwards.
#include "fault_support.hpp"

#include "support/canned_http.hpp"
#include "support/exporter.hpp"
#include "support/services.hpp"
#include "support/socket.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace quillfen::test {
namespace {

// Enough queues that the metrics body (about 8 MB) outgrows what the kernel buffers for a
// connection, so that a scraper who stops reading leaves the server in the middle of writing.
constexpr int manyQueues = 90000;

enum class Vanish {
    midHead,        // part of the request head, then close
    beforeResponse, // the whole request, then close at once (the scrape is still running)
    midBodyClose,   // the first bytes of the response, then close with unread bytes
    midBodyReset,   // the first bytes of the response, then an abortive close (RST)
};

int connectRaw(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Runs one scraper that goes away as told; true when it got as far as intended.
bool vanishingScraper(std::uint16_t port, Vanish how)
{
    int fd = connectRaw(port);
    if (fd < 0)
        return false;
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    bool reached = true;
    if (how == Vanish::midHead) {
        reached = sendAll(fd, request.substr(0, 20));
    } else {
        reached = sendAll(fd, request);
        if (how == Vanish::midBodyClose || how == Vanish::midBodyReset) {
            std::size_t got = 0;
            char block[16384];
            while (got < 64 * 1024) {
                ssize_t n = ::recv(fd, block, sizeof block, 0);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            reached = got >= 64 * 1024;
        }
        if (how == Vanish::midBodyReset) {
            linger abortive{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
    }
    ::close(fd);
    return reached;
}

TEST(VanishingClients, OthersAreServedInFullAndNoDescriptorIsLeft)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    const QueueList queues = queueList(manyQueues);
    CannedHttpServer broker(cannedReply(200, "OK", "application/json", queues.reply));
    ASSERT_TRUE(broker.listening());
    SyslogReceiver syslog;
    Exporter exporter(testBrokerOptions(broker.port()),
                      SyslogPlacement::own(syslog));
    ASSERT_TRUE(exporter.listening()) << exporter.why();

    Scrape warmUp = exporter.scrape();
    ASSERT_EQ(warmUp.response.statusLine, statusOk);
    ASSERT_EQ(warmUp.response.body, queues.metrics);
    // Connections are spread over one event loop per core, and each loop opens its
    // descriptors when its first connection comes: touch them all before counting.
    for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
        ASSERT_EQ(exporter.scrape("/").response.statusLine, statusOk);
    const int restingDescriptors = openDescriptors(exporter.pid());

    const Vanish kinds[] = {Vanish::midHead, Vanish::beforeResponse, Vanish::midBodyClose, Vanish::midBodyReset};
    constexpr int rounds = 2;
    std::vector<std::future<bool>> vanishing;
    std::vector<std::future<Scrape>> staying;
    for (int round = 0; round < rounds; ++round) {
        for (Vanish how : kinds)
            vanishing.push_back(std::async(std::launch::async, vanishingScraper, exporter.port(), how));
        staying.push_back(std::async(std::launch::async, [&] { return exporter.scrape(); }));
    }
    for (auto& scraper : vanishing)
        EXPECT_TRUE(scraper.get());
    for (auto& scraper : staying) {
        Scrape scrape = scraper.get();
        EXPECT_EQ(scrape.response.statusLine, statusOk);
        EXPECT_TRUE(scrape.response.chunked);
        EXPECT_EQ(scrape.response.body.size(), queues.metrics.size());
        EXPECT_TRUE(scrape.response.body == queues.metrics);
    }

    // Every scrape that lost its scraper runs to its end and lets its connection go.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (openDescriptors(exporter.pid()) > restingDescriptors && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(openDescriptors(exporter.pid()), restingDescriptors);

    Scrape after = exporter.scrape();
    EXPECT_EQ(after.response.statusLine, statusOk);
    EXPECT_TRUE(after.response.body == queues.metrics);
    EXPECT_TRUE(exporter.running());
    // Nothing is logged about scrapers that went away.
    EXPECT_TRUE(syslog.records().empty()) << syslog.records().front();
    EXPECT_EQ(exporter.standardOutput(), "");
}

} // namespace
} // namespace quillfen::test
