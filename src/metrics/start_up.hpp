// The program's start-up and end: options, routes, serving, the serving failure.
#pragma once

#include "http/handler.hpp"

namespace quillfen::metrics {

// The exit status after serving has failed: a failure, so that a service
// manager restarts the program and a shell sees it.
inline constexpr int kServingFailedStatus = 1;

// Registers and parses the options (a help request or a bad command line ends
// the process there), registers "/" with rootHandler and "/metrics" with the
// given metrics handler, serves on listen_port until serving fails, logs the
// serving failure, lets the log writer write what it still holds (waiting a
// few seconds at most) and returns the exit status, kServingFailedStatus.
int runExporter(int argc, char** argv, http::Handler metrics);

} // namespace quillfen::metrics
