// Options of an accepted client socket.
#include "http/socket_options.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace quillfen::http {
namespace {

// This value is used both as the idle time before the first probe and as the gap between probes.
constexpr int keepAliveSeconds = 15;

} // namespace

void setAcceptedSocketOptions(int descriptor)
{
    // One flag value turns on both TCP_NODELAY and SO_KEEPALIVE; the return codes of setsockopt
    // are not checked.
    int on = 1;
    int seconds = keepAliveSeconds;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

} // namespace quillfen::http
