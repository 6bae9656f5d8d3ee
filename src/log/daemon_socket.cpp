// Unix-domain sockets to the system-log daemon: connect with a send limit, send whole records.
#include "log/daemon_socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quillfen::log {

std::optional<DaemonSocket> DaemonSocket::connect(SocketKind kind, const std::string& path,
                                                  std::chrono::milliseconds sendTimeout)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero; address was zero-initialized, so the byte
    // after the copied path is already zero.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());

    const int type = kind == SocketKind::datagram ? SOCK_DGRAM : SOCK_STREAM;
    // SOCK_CLOEXEC keeps the descriptor out of any program this process executes.
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // The socket owns fd from here on, so every early return below closes it.
    DaemonSocket socket(fd, kind);

    // A blocking connect or send gives up after this long instead of waiting
    // for a daemon that has stopped reading.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sendTimeout).count();
    // The timeout is split into whole seconds and leftover microseconds; for example, 1500 ms
    // gives 1 s and 500000 µs.
    timeval limit{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return std::nullopt;

    int result;
    // A connect interrupted by a signal is retried; any other error gives up.
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return std::nullopt;
    return socket;
}

// The moved-from object keeps -1, so only one owner ever closes the descriptor.
DaemonSocket::DaemonSocket(DaemonSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), kind_(other.kind_)
{
}

DaemonSocket& DaemonSocket::operator=(DaemonSocket&& other) noexcept
{
    // A self-move would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        kind_ = other.kind_;
    }
    return *this;
}

DaemonSocket::~DaemonSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool DaemonSocket::send(std::string_view bytes)
{
    while (true) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes taken from a non-empty buffer counts as failure, which prevents an endless
        // loop.
        if (n < 0 || (n == 0 && !bytes.empty()))
            return false;
        // A datagram is sent whole or not at all, so a short count means failure.
        if (kind_ == SocketKind::datagram)
            return static_cast<std::size_t>(n) == bytes.size();
        // On a stream, the loop goes on with the bytes not yet taken until they are all sent.
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (bytes.empty())
            return true;
    }
}

} // namespace quillfen::log
