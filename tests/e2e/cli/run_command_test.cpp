// The README's run command as a user types it: scripts/run builds the program when needed and
// becomes it; the welcome page answers, and a scrape of a broker that is not there answers 503.
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/socket.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

namespace quillfen::test {
namespace {

TEST(RunCommand, ServesTheWelcomePageAndAnswersAFailedScrapeWith503)
{
    const std::uint16_t port = freePort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ProcessOptions options;
    options.program = sourceDir() + "/scripts/run";
    options.args = {"scripts/run", "-listen-port", address, "-url", "http://127.0.0.1:" + std::to_string(freePort())};
    Process run(options);
    struct GroupKiller {
        int group;
        ~GroupKiller() { ::kill(-group, SIGKILL); }
    } killer{run.pid()};

    // A checkout whose program is not built yet builds it first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    bool listening = false;
    while (!listening && run.running() && std::chrono::steady_clock::now() < deadline)
        listening = waitForListener("127.0.0.1", port, std::chrono::milliseconds(200));
    ASSERT_TRUE(listening) << "scripts/run does not serve on " << address << "; stderr:\n" << run.standardError();

    HttpReply welcome = httpGet("http://" + address + "/");
    EXPECT_EQ(welcome.status, 200) << welcome.error;
    EXPECT_EQ(welcome.body, "Welcome to Quillfen version:  1.0\nThe metrics are available here: /metrics \n");
    HttpReply scrape = httpGet("http://" + address + "/metrics");
    EXPECT_EQ(scrape.status, 503) << scrape.error;
    EXPECT_EQ(scrape.body, "");
    EXPECT_TRUE(run.running()) << run.standardError();
}

} // namespace
} // namespace quillfen::test
