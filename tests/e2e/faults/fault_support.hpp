// Pieces shared by the fault tests: broker replies with many queues, a steady background load
// of requests with its tally of answers, and the open descriptors of a process.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::test {

// A broker reply body with `count` queues named "<prefix>-<i>" (each with the three members
// that count and one other, so that the metrics body is larger than the reply), and the
// metrics body that a scrape of it answers.
struct QueueList {
    std::string reply;   // JSON, as the broker sends it
    std::string metrics; // the expected metrics body, in reply order
};
QueueList queueList(int count, const std::string& prefix = "queue");

// The whole raw broker reply for a body: 200, JSON, Content-Length, kept alive unless `close`.
std::string brokerReply(const std::string& body, bool close = false);

// Requests sent in a loop by a few threads, each on a kept-alive connection (a new one when
// the server closes it), until stop(). Each answer is tallied by its status line, or by
// "no answer" when the connection broke before a whole response arrived.
class Load {
public:
    // paths: the request paths, taken in turn.
    Load(std::uint16_t port, std::vector<std::string> paths, int threads = 4);
    ~Load();
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    void stop();
    std::map<std::string, int> tally() const;
    int answered() const { return answered_.load(); }

private:
    void run(int index);

    std::uint16_t port_;
    std::vector<std::string> paths_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> answered_{0};
    mutable std::mutex lock_;
    std::map<std::string, int> tally_;
    std::vector<std::thread> threads_;
};

// The number of open file descriptors of a process (its /proc/<pid>/fd entries).
int openDescriptors(int pid);

// Raises this process's soft limit on open files to at least `wanted`; false when the hard
// limit does not allow it.
bool raiseOwnOpenFileLimit(long wanted);

} // namespace quillfen::test
