// Pieces shared by the fault tests.
#include "fault_support.hpp"

#include "support/exporter.hpp"
#include "support/socket.hpp"

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace quillfen::test {

// Builds the broker JSON and the expected metrics side by side, so both keep reply order; queue 8,
// for example, gets node "rabbit@node2" and 1 consumer (8 % 3, 8 % 7).
QueueList queueList(int count, const std::string& prefix)
{
    QueueList list;
    list.reply = R"({"total_count":)" + std::to_string(count) + R"(,"items":[)";
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + "-" + std::to_string(i);
        const std::string node = "rabbit@node" + std::to_string(i % 3);
        // Commas go only between items, so a count of 0 yields an empty "items" array.
        if (i > 0)
            list.reply += ',';
        list.reply += R"({"consumers":)" + std::to_string(i % 7) + R"(,"name":")" + name + R"(","node":")" + node +
                      R"(","vhost":"/"})";
        list.metrics += metricLine(name, node, i % 7) + "\n";
    }
    list.reply += "]}";
    return list;
}

std::string brokerReply(const std::string& body, bool close)
{
    // Content-Length is the body's byte count; with no "Connection: close" an HTTP/1.1 client may
    // keep the connection for the next request.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n" + body;
}

Load::Load(std::uint16_t port, std::vector<std::string> paths, int threads) : port_(port), paths_(std::move(paths))
{
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this, i] { run(i); });
}

Load::~Load() { stop(); }

// Join only what is still joinable, so the destructor calling stop() after an explicit stop() does
// nothing more.
void Load::stop()
{
    stopping_ = true;
    for (auto& thread : threads_)
        if (thread.joinable())
            thread.join();
}

std::map<std::string, int> Load::tally() const
{
    std::lock_guard guard(lock_);
    return tally_;
}

void Load::run(int index)
{
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    std::unique_ptr<TcpClient> client;
    // Each thread starts at its own index, so with three paths thread 1 begins at paths_[1] and
    // the threads spread over the paths.
    for (std::size_t n = static_cast<std::size_t>(index); !stopping_; ++n) {
        // Reconnects when there is no client yet, the connect failed, or the server closed the
        // previous one.
        if (!client || !client->connected() || client->peerClosed())
            client = std::make_unique<TcpClient>("127.0.0.1", port_);
        const std::string& path = paths_[n % paths_.size()];
        std::string outcome = "no answer";
        if (client->send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n")) {
            std::string raw = client->readResponse(false, std::chrono::seconds(30));
            if (!raw.empty()) {
                ParsedResponse response = parseResponse(raw);
                outcome = response.statusLine;
                // The server will close after this answer, so the next round opens a fresh
                // connection.
                if (response.header("Connection").value_or("") == "close")
                    client.reset();
            }
        }
        if (outcome == "no answer")
            client.reset();
        // answered_ rises before the tally is locked, so answered() can briefly run ahead of the
        // tally's sum.
        ++answered_;
        std::lock_guard guard(lock_);
        ++tally_[outcome];
    }
}

int openDescriptors(int pid)
{
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    // -1 when the directory cannot be listed, such as for a process that has exited.
    return error ? -1 : count;
}

bool raiseOwnOpenFileLimit(long wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Only the soft limit is raised; a process can raise it no higher than the hard limit.
    if (limit.rlim_cur >= static_cast<rlim_t>(wanted))
        return true;
    if (limit.rlim_max < static_cast<rlim_t>(wanted))
        return false;
    limit.rlim_cur = static_cast<rlim_t>(wanted);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

} // namespace quillfen::test
