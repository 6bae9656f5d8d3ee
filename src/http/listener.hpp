// The listening side of the server: reading and resolving the listen address, opening the
// listening socket, the options of accepted sockets, and the texts of serving failures.
#pragma once

#include "text/result.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <string_view>

namespace quillfen::http {

// A listen address split into its two parts, neither of them read yet.
struct HostPort {
    std::string host;
    std::string port;
};

// Splits at the last colon; an IPv6 host stands in brackets. The failure reads
// "address <address>: <reason>".
text::Result<HostPort> splitHostPort(std::string_view address);

// A resolved listen address.
struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool anyHost = false; // no host given: every local address
    int port = 0;
    std::string text;     // "host:port" as resolved, "[v6]:port", ":port" without host
};

// Resolves a listen address: the empty address stands for ":http"; the port is digits (empty
// for 0) or a TCP service name; the host is empty, an IP address or a name whose first IPv4
// address (else first address) is taken. The failure text is the whole serving failure
// ("listen tcp: ...").
text::Result<ListenAddress> resolveListenAddress(std::string_view address);

// A listening socket and its own address ("127.0.0.1:9201", "[::]:9201").
struct Listener {
    int descriptor = -1;
    std::string localAddress;
};

// Resolves the listen address and opens a listening socket on it. Without a host the socket
// takes every local address, IPv6 and IPv4 alike where the system allows. The failure text is
// the serving failure, for instance "listen tcp :9201: bind: address already in use".
text::Result<Listener> openListener(std::string_view listenAddress);

// "ip:port" of a socket address, an IPv6 address in brackets.
std::string socketAddressText(const sockaddr* address);

// Switches Nagle's algorithm off and TCP keep-alive on (15 s idle, 15 s between probes) for an
// accepted socket. Failures are ignored: the connection is served anyway.
void setAcceptedSocketOptions(int descriptor);

// The system's text for an error number, in lower case ("address already in use").
std::string systemErrorText(int error);

} // namespace quillfen::http
