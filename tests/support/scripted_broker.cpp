// A scripted HTTP peer on loopback for tests: records the raw bytes of every
// request and answers each with the next scripted raw reply.
#include "support/scripted_broker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace quillfen::test {
namespace {

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a connection the client has closed fail with an error
        // instead of raising SIGPIPE.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Length of the body that a request head announces with Content-Length.
std::size_t announcedLength(const std::string& head)
{
    std::string lower;
    for (char c : head)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The search starts at "\r\n", so a header on the request line itself is not found. Matching
    // the lower-cased copy makes the name case-insensitive.
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    // 17 is the length of "\r\ncontent-length:". strtoul skips the spaces after the colon and
    // returns 0 for a value that is not a number.
    return std::strtoul(head.c_str() + at + 17, nullptr, 10);
}

} // namespace

ScriptedBroker::ScriptedBroker(std::vector<ScriptedReply> script, ScriptedReply fallback, std::uint16_t port,
                               Loopback address)
    : address_(address), script_(std::move(script)), fallback_(std::move(fallback))
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address == Loopback::v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(storage);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        // A port of 0 lets the kernel pick one, which getsockname reads back below.
        a.sin6_port = htons(port);
        length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(storage);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        length = sizeof a;
    }
    listenFd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    auto* name = reinterpret_cast<sockaddr*>(&storage);
    // If bind or listen fails, no acceptor thread starts and port_ keeps its initial value.
    if (::bind(listenFd_, name, length) == 0 && ::listen(listenFd_, 128) == 0) {
        ::getsockname(listenFd_, name, &length);
        port_ = ntohs(address == Loopback::v6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(storage).sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
}

ScriptedBroker::~ScriptedBroker()
{
    {
        // Setting stopping_ and shutting down the connections under the lock makes every serve()
        // thread's blocked recv return, and stops those returns from being counted as client
        // closes.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : connectionFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    // This wakes serve() threads waiting out a hanging reply. Shutting down the listening socket
    // then makes accept fail, so acceptLoop() sees stopping_ and returns.
    changed_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    ::close(listenFd_);
    // threads_ is taken only after the acceptor has joined, so no thread can be added to it
    // afterwards.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads)
        t.join();
    // The connection sockets are closed only after every serve() thread has ended, so no
    // descriptor number is reused while a thread still holds it.
    for (int fd : connectionFds_)
        ::close(fd);
}

std::string ScriptedBroker::url() const
{
    return "http://" + hostAndPort();
}

std::string ScriptedBroker::hostAndPort() const
{
    return (address_ == Loopback::v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

void ScriptedBroker::add(ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

std::vector<RecordedRequest> ScriptedBroker::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedBroker::connectionsAccepted() const
{
    std::lock_guard lock(mutex_);
    // connectionFds_ is never shrunk, so this counts every connection accepted so far.
    return static_cast<int>(connectionFds_.size());
}

int ScriptedBroker::connectionsClosedByClient() const
{
    std::lock_guard lock(mutex_);
    return closedByClient_;
}

bool ScriptedBroker::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool ScriptedBroker::waitForClientCloses(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closedByClient_ >= count; });
}

ScriptedReply ScriptedBroker::nextReply()
{
    // Must be called with mutex_ held. The step counter is shared by all connections, so the
    // script is used in arrival order across connections. After the script runs out, every request
    // gets fallback_.
    if (nextStep_ < script_.size())
        return script_[nextStep_++];
    return fallback_;
}

void ScriptedBroker::acceptLoop()
{
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept failures are retried unless the destructor has begun stopping.
        if (fd < 0) {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            continue;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // Connections are numbered from 0 in the order they were accepted. RecordedRequest keeps
        // this number.
        int connection = static_cast<int>(connectionFds_.size());
        connectionFds_.push_back(fd);
        threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

void ScriptedBroker::serve(int fd, int connection)
{
    std::string buffer;
    char chunk[16384];
    bool open = true;
    {
        std::unique_lock lock(mutex_);
        // The next step is checked and taken under one lock, so no other connection can take it in
        // between. An atConnect step is sent before anything is read, for example a greeting or an
        // immediate close.
        const ScriptedReply& upcoming = nextStep_ < script_.size() ? script_[nextStep_] : fallback_;
        if (upcoming.atConnect) {
            ScriptedReply reply = nextReply();
            lock.unlock();
            writeAll(fd, reply.bytes);
            open = !reply.close;
        }
    }
    while (open) {
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // When recv returns 0 or fails before a full head arrives, the client is counted as
            // having closed, unless the destructor caused it.
            if (n <= 0) {
                {
                    std::lock_guard lock(mutex_);
                    if (!stopping_)
                        ++closedByClient_;
                }
                changed_.notify_all();
                open = false;
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        if (!open)
            break;
        // For example, a 100-byte head (with its blank line) and Content-Length: 5 give end = 105.
        std::size_t end = headEnd + 4 + announcedLength(buffer.substr(0, headEnd + 4));
        while (buffer.size() < end) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        ScriptedReply reply;
        {
            std::lock_guard lock(mutex_);
            // If the client stops sending before end, the request is recorded with as many bytes
            // as arrived.
            requests_.push_back({buffer.substr(0, std::min(end, buffer.size())), connection});
            reply = nextReply();
        }
        changed_.notify_all();
        // Bytes after end stay in the buffer as the start of the next pipelined request.
        buffer.erase(0, std::min(end, buffer.size()));
        if (reply.hang) {
            std::unique_lock lock(mutex_);
            // A hanging reply leaves the request unanswered until the destructor sets stopping_.
            changed_.wait(lock, [this] { return stopping_; });
            break;
        }
        // An empty reply writes nothing and keeps the connection open for the next request.
        if (!reply.bytes.empty() && !writeAll(fd, reply.bytes))
            break;
        if (reply.close)
            break;
    }
    // Closed by the destructor, so that its number is not reused meanwhile.
    ::shutdown(fd, SHUT_RDWR);
}

} // namespace quillfen::test
