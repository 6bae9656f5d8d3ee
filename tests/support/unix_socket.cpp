// Unix-domain socket peers for tests: bind, receive with a time limit, clean up.
#include "support/unix_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quillfen::test {
namespace {

// Binds Unix-domain sockets at given paths for tests that play the receiving end: DatagramReceiver
// takes one datagram per receive, while StreamReceiver listens and accepts a single client lazily,
// on its first read or close check. Both bind through boundSocket, which throws when the path is
// too long or bind fails, so a constructed receiver holds a bound descriptor, and both unlink
// their path when destroyed. TemporaryDirectory makes a fresh directory under /tmp and removes it
// with its contents on destruction. Every wait goes through poll with the caller's limit.
int boundSocket(int type, const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address needs a byte left for the terminating NUL, hence >= rather than >.
    if (path.size() >= sizeof(address.sun_path))
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // bind fails when something already exists at the path; the errno text goes into the
    // exception.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed: " + path + ": " + std::strerror(errno));
    }
    return fd;
}

bool readable(int fd, std::chrono::milliseconds limit)
{
    pollfd p{fd, POLLIN, 0};
    // A negative limit makes poll wait without end.
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

} // namespace

TemporaryDirectory::TemporaryDirectory()
{
    char pattern[] = "/tmp/quillfen-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created path.
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

DatagramReceiver::DatagramReceiver(std::string path) : path_(std::move(path)), fd_(boundSocket(SOCK_DGRAM, path_)) {}

DatagramReceiver::~DatagramReceiver()
{
    ::close(fd_);
    ::unlink(path_.c_str());
}

std::optional<std::string> DatagramReceiver::receive(std::chrono::milliseconds limit)
{
    if (!readable(fd_, limit))
        return std::nullopt;
    // A datagram longer than 256 KiB is cut to this size, as recv drops the rest of a datagram.
    std::string buffer(256 * 1024, '\0');
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

StreamReceiver::StreamReceiver(std::string path) : path_(std::move(path)), listener_(boundSocket(SOCK_STREAM, path_))
{
    if (::listen(listener_, 16) != 0)
        throw std::runtime_error("listen failed");
}

StreamReceiver::~StreamReceiver()
{
    if (client_ >= 0)
        ::close(client_);
    ::close(listener_);
    ::unlink(path_.c_str());
}

bool StreamReceiver::accept(std::chrono::milliseconds limit)
{
    // Only the first client is kept; later connections stay queued without being accepted.
    if (client_ >= 0)
        return true;
    if (!readable(listener_, limit))
        return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
}

std::string StreamReceiver::read(std::size_t count, std::chrono::milliseconds limit)
{
    std::string out;
    if (!accept(limit))
        return out;
    // Each step waits up to the full limit again, so the whole read can take longer than limit;
    // recv asks only for the missing bytes, leaving anything past count in the socket.
    while (out.size() < count && readable(client_, limit)) {
        char buffer[4096];
        ssize_t n = ::recv(client_, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool StreamReceiver::clientClosed(std::chrono::milliseconds limit)
{
    if (!accept(limit))
        return false;
    char buffer[4096];
    // Data that arrives is read and dropped; true only once recv returns 0, false after limit
    // passes without a byte.
    while (readable(client_, limit)) {
        ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
    }
    return false;
}

} // namespace quillfen::test
