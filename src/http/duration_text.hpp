// Durations written the way the accept-failure log line shows them: 5ms, 640ms, 1s.
#pragma once

#include <chrono>
#include <string>

namespace quillfen::http {

// Writes a whole number of milliseconds as "0s", "Nms" below one second and
// "Ns" or "N.Ns" (trailing zeros dropped) from one second on.
std::string durationText(std::chrono::milliseconds duration);

} // namespace quillfen::http
