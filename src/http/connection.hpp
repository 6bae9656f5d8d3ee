// The task of one client connection: its requests one after another.
#pragma once

#include "http/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace quillfen::http {

// Serves the connection until the client closes it, a read or write fails, a
// response is not to be followed by another, a request is refused, or a
// handler fails. No time limit applies anywhere.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, const Router& router,
                                             std::string clientAddress);

} // namespace quillfen::http
