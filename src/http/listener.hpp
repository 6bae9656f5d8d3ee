// Opening the listening TCP socket of the server.
#pragma once

#include "http/listen_address.hpp"

#include <string>
#include <variant>

namespace quillfen::http {

// A listening socket and its own address ("127.0.0.1:9201", "[::]:9201").
struct Listener {
    int descriptor = -1;
    std::string localAddress;
};

// Resolves the listen address and opens a listening socket on it. Without a
// host the socket takes every local address, IPv6 and IPv4 alike where the
// system allows. The failure is the serving failure text, for instance
// "listen tcp :9201: bind: address already in use".
std::variant<Listener, std::string> openListener(std::string_view listenAddress);

} // namespace quillfen::http
