// The process runs out of file descriptors: the accept loop logs each failure and pauses,
// 5ms doubling up to 1s, connections already open are still served, and once descriptors are
// free again it accepts at once and the next pause starts from 5ms.
#include "fault_support.hpp"

#include "support/exporter.hpp"
#include "support/socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace quillfen::test {
namespace {

// The descriptor limit of the exporter: a little above what it holds at rest.
constexpr long descriptorLimit = 64;
// More connections than that limit lets it accept.
constexpr int heldConnections = 100;

// The pauses of the accept-failure lines in standard error, in order ("5ms", "10ms", ...).
std::vector<std::string> acceptPauses(const std::string& standardError, const std::string& failure)
{
    std::vector<std::string> pauses;
    std::istringstream lines(standardError);
    const std::string marker = "http: Accept error: " + failure + "; retrying in ";
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find(marker);
        if (at != std::string::npos)
            pauses.push_back(line.substr(at + marker.size()));
    }
    return pauses;
}

std::vector<std::unique_ptr<TcpClient>> connectMany(std::uint16_t port, int count)
{
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<TcpClient>("127.0.0.1", port));
    return clients;
}

bool welcomePageOn(TcpClient& client, const std::string& host)
{
    if (!client.send("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"))
        return false;
    return parseResponse(client.readResponse()).statusLine == statusOk;
}

TEST(DescriptorExhaustion, AcceptPausesDoubleUpToOneSecondThenServingRecovers)
{
#if defined(__SANITIZE_ADDRESS__)
    // UBSan's dynamic type check probes memory through a pipe; with no descriptor free it
    // reports a false "invalid vptr" and ends the process.
    GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own; run in the release build";
#endif
    Exporter exporter({}, SyslogPlacement::host(), {}, ExporterStart{{}, descriptorLimit});
    ASSERT_TRUE(exporter.listening()) << exporter.why();
    const std::string failure = "accept tcp " + exporter.address() + ": accept4: too many open files";

    TcpClient early("127.0.0.1", exporter.port());
    ASSERT_TRUE(welcomePageOn(early, exporter.address()));

    auto held = connectMany(exporter.port(), heldConnections);
    ASSERT_TRUE(exporter.waitForStandardError(failure + "; retrying in 1s", std::chrono::seconds(20)))
        << exporter.standardError();
    const std::vector<std::string> rising = {"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "1s"};
    auto pauses = acceptPauses(exporter.standardError(), failure);
    ASSERT_GE(pauses.size(), rising.size());
    EXPECT_EQ(std::vector<std::string>(pauses.begin(), pauses.begin() + rising.size()), rising);

    // A connection accepted before the shortage is served as usual meanwhile.
    EXPECT_TRUE(welcomePageOn(early, exporter.address()));

    // Descriptors come free: new connections are accepted and served again.
    held.clear();
    bool served = false;
    for (int attempt = 0; attempt < 20 && !served; ++attempt) {
        TcpClient client("127.0.0.1", exporter.port());
        served = welcomePageOn(client, exporter.address());
    }
    EXPECT_TRUE(served) << exporter.standardError();
    // Lines of the first shortage may still be on their way through the log writer: the round
    // is over once no pause line has come for longer than the longest pause.
    std::size_t firstRound = acceptPauses(exporter.standardError(), failure).size();
    const auto settleLimit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (auto quietSince = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(1500) &&
         std::chrono::steady_clock::now() < settleLimit;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = acceptPauses(exporter.standardError(), failure).size();
        if (now != firstRound) {
            firstRound = now;
            quietSince = std::chrono::steady_clock::now();
        }
    }

    // A second shortage starts again from the shortest pause.
    held = connectMany(exporter.port(), heldConnections);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (acceptPauses(exporter.standardError(), failure).size() <= firstRound &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pauses = acceptPauses(exporter.standardError(), failure);
    ASSERT_GT(pauses.size(), firstRound) << exporter.standardError();
    EXPECT_EQ(pauses[firstRound], "5ms");
    held.clear();
    EXPECT_TRUE(exporter.running());
}

} // namespace
} // namespace quillfen::test
