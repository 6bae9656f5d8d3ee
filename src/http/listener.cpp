// Opening the listening TCP socket of the server.
#include "http/listener.hpp"

#include "http/system_error_text.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillfen::http {
namespace {

constexpr int listenBacklog = 65535;

std::string callFailure(const ListenAddress& address, std::string_view call, int error)
{
    std::string text(listenFailurePrefix);
    text.append(" ").append(address.text).append(": ").append(call).append(": ").append(systemErrorText(error));
    return text;
}

// The wildcard address for a socket of the family, with the port.
void anyAddress(int family, int port, sockaddr_storage& storage, socklen_t& length)
{
    std::memset(&storage, 0, sizeof storage);
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    }
}

} // namespace

std::variant<Listener, std::string> openListener(std::string_view listenAddress)
{
    auto resolved = resolveListenAddress(listenAddress);
    if (auto* failure = std::get_if<std::string>(&resolved))
        return *failure;
    ListenAddress& address = std::get<ListenAddress>(resolved);

    int family = address.anyHost ? AF_INET6 : reinterpret_cast<sockaddr*>(&address.address)->sa_family;
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && address.anyHost && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        family = AF_INET;
        fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0)
        return callFailure(address, "socket", errno);

    int on = 1;
    int off = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (address.anyHost && family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)) {
        int error = errno;
        ::close(fd);
        return callFailure(address, "setsockopt", error);
    }
    if (address.anyHost)
        anyAddress(family, address.port, address.address, address.length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address.address), address.length) != 0) {
        int error = errno;
        ::close(fd);
        return callFailure(address, "bind", error);
    }
    if (::listen(fd, listenBacklog) != 0) {
        int error = errno;
        ::close(fd);
        return callFailure(address, "listen", error);
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    return Listener{fd, socketAddressText(reinterpret_cast<sockaddr*>(&local))};
}

} // namespace quillfen::http
