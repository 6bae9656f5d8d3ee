// The accept loop: takes connections off the listening socket and starts a task for each.
#pragma once

#include "http/listener.hpp"

#include <boost/asio/awaitable.hpp>

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>

namespace quillfen::http {

// The pause after a transient accept failure: 5 ms at first, then doubled, at most 1 s.
std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds previous);

// Whether an accept failure passes (descriptor shortage, reset or timed-out pending connection).
bool isTransientAcceptError(int error);

// A connection just taken off the listening socket.
struct AcceptedConnection {
    int descriptor = -1;
    sockaddr_storage peer{};
};

// Starts the task of an accepted connection; the descriptor is its to close.
using ConnectionStarter = std::function<void(AcceptedConnection)>;

// Accepts connections until a failure that does not pass, then closes the
// listening socket and returns that failure's text. Interrupted and aborted
// accepts are retried at once; transient failures are logged and retried
// after a growing pause that a successful accept resets.
boost::asio::awaitable<std::string> acceptLoop(Listener listener, ConnectionStarter start);

} // namespace quillfen::http
