// Serving failures: one log line on standard error and exit status 1; accept back-off under a descriptor shortage.
#include "running_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace {

using namespace quillfen::test;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that holds a port.
struct HeldPort {
    int fd = -1;
    std::uint16_t port = 0;
    HeldPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~HeldPort() { ::close(fd); }
};

TEST(ServingFailure, LogsOneLineAndExitsWithOne)
{
    HeldPort held;
    const std::string taken = std::to_string(held.port);
    struct Case {
        std::string address;
        std::string message;
    };
    const Case cases[] = {
        {":" + taken, "listen tcp :" + taken + ": bind: address already in use"},
        {"127.0.0.1:" + taken, "listen tcp 127.0.0.1:" + taken + ": bind: address already in use"},
        {"9201", "listen tcp: address 9201: missing port in address"},
        {"::1:9201", "listen tcp: address ::1:9201: too many colons in address"},
        {":70000", "listen tcp: address 70000: invalid port"},
        {"[::1:9201", "listen tcp: address [::1:9201: missing ']' in address"},
        {"[::1]9201:", "listen tcp: address [::1]9201:: missing port in address"},
        {"a]:9201", "listen tcp: address a]:9201: unexpected ']' in address"},
        {"127.0.0.1:no-such-service-here", "listen tcp: lookup tcp/no-such-service-here: unknown port"},
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        options.program = quillfenBinary();
        options.args = {quillfenBinary(), "-listen-port=" + c.address};
        Process process(options);
        EXPECT_EQ(process.exitCode(10s), 1) << c.address;
        std::regex line("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (.*)\n");
        std::smatch match;
        std::string err = process.standardError();
        ASSERT_TRUE(std::regex_match(err, match, line)) << c.address << ": " << err;
        EXPECT_EQ(match[1].str(), c.message) << c.address;
    }
}

// The pauses named by the accept failure lines, in order.
std::vector<std::string> acceptPauses(const std::string& log)
{
    std::vector<std::string> pauses;
    std::regex line("http: Accept error: accept tcp 127\\.0\\.0\\.1:\\d+: accept4: too many open files; retrying in (\\w+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        pauses.push_back((*it)[1].str());
    return pauses;
}

TEST(AcceptBackoff, DoublesUpToOneSecondAndStartsOverAfterAnAccept)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer runtime checks memory through a pipe of its own; with no
    // descriptor left it reports false faults, so this runs in the plain build only.
    GTEST_SKIP() << "descriptor exhaustion is not testable under the sanitizer runtime";
#endif
    RunningServer server = RunningServer::start(false, 48);
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 200 && server.process->standardError().find("Accept error") == std::string::npos; ++i) {
        clients.push_back(server.connect());
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(server.process->waitForStandardError("Accept error", 5s)) << "no descriptor shortage reached";
    // Two more connections wait in the backlog.
    clients.push_back(server.connect());
    clients.push_back(server.connect());
    ASSERT_TRUE(server.process->waitForStandardError("retrying in 1s", 20s));

    // Freeing one descriptor lets one pending connection in; the next failure pauses 5ms again.
    clients.front()->close();
    auto restarted = [&] {
        auto pauses = acceptPauses(server.process->standardError());
        auto firstSecond = std::find(pauses.begin(), pauses.end(), "1s");
        return std::find(firstSecond, pauses.end(), "5ms") != pauses.end();
    };
    for (int i = 0; i < 1000 && !restarted(); ++i)
        std::this_thread::sleep_for(10ms);
    auto pauses = acceptPauses(server.process->standardError());
    const std::vector<std::string> rising = {"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "1s"};
    ASSERT_GE(pauses.size(), rising.size() + 1);
    EXPECT_EQ(std::vector<std::string>(pauses.begin(), pauses.begin() + rising.size()), rising);
    auto firstSecond = std::find(pauses.begin(), pauses.end(), "1s");
    auto again = std::find_if(firstSecond, pauses.end(), [](const std::string& p) { return p != "1s"; });
    ASSERT_NE(again, pauses.end()) << "no pause after the accepted connection";
    EXPECT_EQ(*again, "5ms");
    EXPECT_TRUE(server.process->running());
}

} // namespace
