// The HTTP server: listens, accepts and serves every connection on a pool of threads.
#pragma once

#include "http/router.hpp"

#include <string>

namespace quillfen::http {

// Listens on the address and serves HTTP with the router until serving
// fails; returns the serving failure's text. The calling thread runs the
// accept loop; connections are spread in turn over one event loop per core,
// each run by a thread of its own. No time-outs and no limit on connections.
std::string serve(const std::string& listenAddress, const Router& router);

} // namespace quillfen::http
