// The HTTP server: its event loops and their threads, the accept loop with its back-off, and
// the start of a task for every accepted connection.
#pragma once

#include "http/router.hpp"

#include <chrono>
#include <string>

namespace quillfen::http {

// Listens on the address and serves HTTP with the router until serving fails; returns the
// serving failure's text. The calling thread runs the accept loop; connections are spread in
// turn over one event loop per core, each run by a thread of its own. No time-outs and no
// limit on connections.
std::string serve(const std::string& listenAddress, const Router& router);

// The pause after a transient accept failure: 5 ms at first, then doubled, at most 1 s.
std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds previous);

// A whole number of milliseconds as the accept-failure line writes it: "0s", "Nms" below one
// second, "Ns" or "N.Ns" (trailing zeros dropped) from one second on.
std::string durationText(std::chrono::milliseconds duration);

} // namespace quillfen::http
