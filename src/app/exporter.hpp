// The program from start to end: the command line into one configuration value, the process
// tuned for serving, the broker client and the two routes, serving, and the serving failure.
#pragma once

#include "broker/client.hpp"

#include <chrono>

namespace quillfen::app {

// The exit status after serving has failed: a failure, so that a service manager restarts the
// program and a shell sees it.
inline constexpr int kServingFailedStatus = 1;

// Runs the program with the command line of main and returns its exit status: the usage text
// and 0 on a help request, an error line, the usage text and 2 on a bad command line (both on
// standard error); otherwise it serves until serving fails, logs the failure, lets the log
// writer write what it still holds (a few seconds at most) and returns kServingFailedStatus.
// Each broker exchange is bounded by exchangeTimeLimit.
int runExporter(int argc, char** argv, std::chrono::milliseconds exchangeTimeLimit = broker::kExchangeTimeLimit);

} // namespace quillfen::app
