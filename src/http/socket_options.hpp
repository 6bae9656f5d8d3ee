// Options of an accepted client socket.
#pragma once

namespace quillfen::http {

// Switches Nagle's algorithm off and TCP keep-alive on (15 s idle, 15 s
// between probes). Failures are ignored: the connection is served anyway.
void setAcceptedSocketOptions(int descriptor);

} // namespace quillfen::http
