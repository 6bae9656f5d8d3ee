// Unix-domain socket peers for tests: a stand-in system-log daemon in a temporary directory.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quillfen::test {

// A fresh directory under /tmp, removed with everything in it when destroyed.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A datagram socket bound at a path; each receive() takes one datagram.
// Destroying it closes the socket and removes the path.
class DatagramReceiver {
public:
    explicit DatagramReceiver(std::string path);
    ~DatagramReceiver();
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;

    // The next datagram, or nothing when none arrives within limit.
    std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    std::string path_;
    int fd_ = -1;
};

// A listening stream socket bound at a path that accepts one client.
// Destroying it closes both sockets and removes the path.
class StreamReceiver {
public:
    explicit StreamReceiver(std::string path);
    ~StreamReceiver();
    StreamReceiver(const StreamReceiver&) = delete;
    StreamReceiver& operator=(const StreamReceiver&) = delete;

    // Accepts the client if not yet done, then reads until `count` bytes in
    // all have been returned by this call, the client closes, or limit passes
    // without a byte.
    std::string read(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Discards what the client sends until it closes its end (true) or
    // limit passes without a byte (false).
    bool clientClosed(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    bool accept(std::chrono::milliseconds limit);

    std::string path_;
    int listener_ = -1;
    int client_ = -1;
};

} // namespace quillfen::test
