// The program's start-up and end: options, routes, serving, the serving failure.
#pragma once

#include "http/handler.hpp"

namespace quillfen::metrics {

// Registers and parses the options (a help request or a bad command line ends
// the process there), registers "/" with rootHandler and "/metrics" with the
// given metrics handler, serves on listen_port until serving fails, logs the
// serving failure, lets the log writer write what it still holds (waiting a
// few seconds at most) and returns the exit status, 0.
int runExporter(int argc, char** argv, http::Handler metrics);

} // namespace quillfen::metrics
