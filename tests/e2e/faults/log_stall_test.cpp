// Log destinations that stop taking lines: a syslog daemon whose datagram queue is full, one
// that accepts stream connections and never reads, a standard error or standard output pipe
// that nobody reads. Serving never waits for them: welcome pages, warnings and failing scrapes
// keep being answered while the log falls behind, and once the destination takes lines again
// the log says how many were dropped. At the end of the process, a destination that takes
// nothing delays the exit for a bounded time only.
#include "fault_support.hpp"

#include "support/canned_http.hpp"
#include "support/exporter.hpp"
#include "support/services.hpp"
#include "support/unix_socket.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace quillfen::test {
namespace {

using namespace std::chrono_literals;

// Each of these answers and leaves log lines (the warning about ";"; the failure of the
// scrape), and the welcome page must keep coming between them.
const std::vector<std::string> kPaths = {"/", "/metrics", "/?a;b"};
// Enough log lines for the queue of lines to fill up several times over behind the stall.
constexpr int kAnswers = 4000;
// Hang guards, not measurements: far beyond what the steps take when nothing hangs.
constexpr auto kLoadGuard = 300s;
constexpr auto kDrainGuard = 120s;

const std::regex kDropNote(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d log: [1-9]\d* lines? dropped: )"
                           R"(the log destination did not keep up\n)");

// A stream socket daemon at a path that accepts one connection and then nothing more, and
// reads nothing, until startReading(); from then on it accepts every connection and collects
// what each sent. A connection holds a few hundred kilobytes of records before its sends
// wait; a later one waits already to be accepted once one is pending.
class SilentStreamDaemon {
public:
    explicit SilentStreamDaemon(std::string path) : path_(std::move(path))
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0) {
            if (listener_ >= 0)
                ::close(listener_);
            listener_ = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~SilentStreamDaemon()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        for (auto& [fd, bytes] : received_)
            ::close(fd);
        if (listener_ >= 0) {
            ::close(listener_);
            ::unlink(path_.c_str());
        }
    }

    bool listening() const { return listener_ >= 0; }
    void startReading() { reading_ = true; }
    // Everything read so far, connection after connection.
    std::string received() const
    {
        std::lock_guard guard(lock_);
        std::string all;
        for (const auto& [fd, bytes] : received_)
            all += bytes;
        return all;
    }

private:
    void run()
    {
        while (!stopping_) {
            const bool reading = reading_;
            std::vector<pollfd> polled{{listener_, POLLIN, 0}};
            if (reading) {
                for (int fd : open_)
                    polled.push_back({fd, POLLIN, 0});
            } else if (!open_.empty()) {
                polled[0].events = 0;
            }
            if (::poll(polled.data(), polled.size(), 20) <= 0)
                continue;
            for (int fd; (polled[0].revents & POLLIN) &&
                         (fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                open_.insert(fd);
                std::lock_guard guard(lock_);
                received_[fd];
                if (!reading)
                    break;
            }
            for (std::size_t i = 1; reading && i < polled.size(); ++i) {
                char buffer[65536];
                ssize_t n;
                while ((n = ::read(polled[i].fd, buffer, sizeof buffer)) > 0) {
                    std::lock_guard guard(lock_);
                    received_[polled[i].fd].append(buffer, static_cast<std::size_t>(n));
                }
                if (n == 0)
                    open_.erase(polled[i].fd); // the program closed it: all of it has been read
            }
        }
    }

    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> reading_{false};
    mutable std::mutex lock_;
    std::map<int, std::string> received_; // connection -> bytes read from it
    std::set<int> open_;                  // connections not yet closed by the program (daemon thread only)
    std::thread thread_;
};

// One way for the log to stall: where the program is started and how the test makes the
// stalled destination take lines again and reads what it took.
struct Stall {
    SyslogPlacement placement = SyslogPlacement::none();
    std::vector<int> unreadPipes;
    bool undecodableReplies = false; // the broker answers text that is not JSON
    std::vector<std::string> paths = kPaths;
    // Lets the destination take lines again (first call) and returns what the log holds.
    std::function<std::string(Exporter&)> logSoFar;
};

class LogStall : public ::testing::Test {
protected:
    // Starts the exporter with the stall, runs the load and checks every answer; then lets the
    // destination drain and waits for the note on the dropped lines.
    void expectServingGoesOnAndDropsAreCounted(const Stall& stall)
    {
        const std::string notJson = "this is not JSON";
        CannedHttpServer broker(cannedReply(200, "OK", "text/plain", notJson));
        ASSERT_TRUE(broker.listening());
        ExporterStart start;
        start.unreadPipes = stall.unreadPipes;
        Exporter exporter(testBrokerOptions(stall.undecodableReplies ? broker.port() : closedPort()),
                          stall.placement, {}, start);
        ASSERT_TRUE(exporter.listening()) << exporter.why();
        // The first scrape routes the log to the daemon, when there is one.
        Scrape first = exporter.scrape();
        EXPECT_EQ(first.response.statusLine, serviceUnavailable) << first.raw;

        {
            Load load(exporter.port(), stall.paths, 8);
            const auto guard = std::chrono::steady_clock::now() + kLoadGuard;
            while (load.answered() < kAnswers && std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(10ms);
            load.stop();
            ASSERT_GE(load.answered(), kAnswers) << "answers stopped coming";
            auto tally = load.tally();
            EXPECT_EQ(tally.count("no answer"), 0u) << tally["no answer"] << " requests got no answer";
            EXPECT_GT(tally[statusOk], 0);
            tally.erase(statusOk);
            tally.erase(serviceUnavailable);
            EXPECT_TRUE(tally.empty()) << tally.begin()->first;
        }
        // The destination still takes nothing, and the welcome page still comes.
        Scrape welcome = exporter.scrape("/");
        EXPECT_EQ(welcome.response.statusLine, statusOk) << welcome.raw;

        std::string log;
        const auto guard = std::chrono::steady_clock::now() + kDrainGuard;
        while (!std::regex_search(log = stall.logSoFar(exporter), kDropNote) &&
               std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(std::regex_search(log, kDropNote)) << "no note on dropped lines in " << log.size()
                                                       << " bytes of log";
        Scrape last = exporter.scrape("/metrics");
        EXPECT_EQ(last.response.statusLine, serviceUnavailable) << last.raw;
        EXPECT_TRUE(exporter.running());
    }
};

TEST_F(LogStall, StandardErrorPipeThatNobodyReadsWithoutSyslogDaemon)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    // Every scrape logs that no daemon answers, and the broker failure, to standard error.
    Stall stall;
    stall.unreadPipes = {2};
    stall.logSoFar = [](Exporter& exporter) { return exporter.drainPipe(2); };
    expectServingGoesOnAndDropsAreCounted(stall);
}

TEST_F(LogStall, StandardOutputPipeThatNobodyReadsWhileRepliesCannotBeDecoded)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    // "Can not unmarshal JSON" for every scrape holds up the writer; the log lines queued
    // behind it (standard error, a file) are dropped, and the note goes there.
    Stall stall;
    stall.unreadPipes = {1};
    stall.undecodableReplies = true;
    stall.logSoFar = [](Exporter& exporter) {
        // Nothing but whole decoding-failure lines, each written once.
        const std::string line = "Can not unmarshal JSON\n";
        const std::string output = exporter.drainPipe(1);
        for (std::size_t at = 0; at + line.size() <= output.size(); at += line.size())
            EXPECT_EQ(output.compare(at, line.size(), line), 0) << "at " << at;
        return exporter.standardError();
    };
    expectServingGoesOnAndDropsAreCounted(stall);
}

TEST_F(LogStall, DatagramDaemonWhoseQueueIsFull)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    TemporaryDirectory run;
    // A daemon that reads nothing: after a few records every send waits its full time limit.
    SyslogReceiver daemon(run.file("syslog"));
    ASSERT_TRUE(daemon.bound());
    Stall stall;
    stall.placement = SyslogPlacement::runDirectory(run.path());
    stall.logSoFar = [&daemon](Exporter&) {
        std::string all;
        for (const auto& record : daemon.records())
            all += record;
        return all;
    };
    expectServingGoesOnAndDropsAreCounted(stall);
}

TEST_F(LogStall, StreamDaemonThatAcceptsAndNeverReads)
{
    QUILLFEN_REQUIRE_SERVICE(privateSyslogAvailable(), "a private mount namespace (unshare -m as root)");
    TemporaryDirectory run;
    SilentStreamDaemon daemon(run.file("syslog"));
    ASSERT_TRUE(daemon.listening());
    Stall stall;
    stall.placement = SyslogPlacement::runDirectory(run.path());
    // Each scrape opens a connection of its own, with room for a few hundred kilobytes of
    // records: warnings alone, on the connection of the first scrape, fill it up.
    stall.paths = {"/", "/?a;b"};
    stall.logSoFar = [&daemon](Exporter&) {
        daemon.startReading();
        return daemon.received();
    };
    expectServingGoesOnAndDropsAreCounted(stall);
}

TEST(LogAtExit, ServingFailureLineIsWrittenAndAStuckStandardErrorDoesNotKeepTheProcess)
{
    const std::string failure = "listen tcp: address 9201: missing port in address\n";
    for (bool full : {false, true}) {
        ProcessOptions options;
        options.program = quillfenBinary();
        options.args = {quillfenBinary(), "-listen-port=9201"}; // no colon: serving fails at once
        options.unreadPipes = {2};
        options.pipesStartFull = full;
        Process process(options);
        // A hang guard: with a full pipe the process gives up on the line after a few seconds.
        EXPECT_EQ(process.exitCode(60s), 1) << (full ? "full pipe" : "empty pipe");
        const std::string err = process.drainPipe(2);
        if (!full) {
            ASSERT_GE(err.size(), failure.size());
            EXPECT_EQ(err.substr(err.size() - failure.size()), failure);
        }
    }
}

} // namespace
} // namespace quillfen::test
