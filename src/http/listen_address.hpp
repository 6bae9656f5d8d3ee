// Reading a listen address ("host:port") into a socket address, with the failure texts of serving.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <string_view>
#include <variant>

namespace quillfen::http {

// "listen tcp" and what follows it in every serving failure.
inline constexpr std::string_view listenFailurePrefix = "listen tcp";

struct HostPort {
    std::string host;
    std::string port;
};

// Splits at the last colon; an IPv6 host stands in brackets. The failure is
// the text "address <address>: <reason>".
std::variant<HostPort, std::string> splitHostPort(std::string_view address);

// A resolved listen address.
struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool anyHost = false; // no host given: every local address
    int port = 0;
    std::string text;     // "host:port" as resolved, "[v6]:port", ":port" without host
};

// Resolves a listen address: the empty address stands for ":http"; the port
// is digits (empty for 0) or a TCP service name; the host is empty, an IP
// address or a name whose first IPv4 address (else first address) is taken.
// The failure is the whole serving failure text ("listen tcp: ...").
std::variant<ListenAddress, std::string> resolveListenAddress(std::string_view address);

// "ip:port" of a socket address, an IPv6 address in brackets.
std::string socketAddressText(const sockaddr* address);

} // namespace quillfen::http
