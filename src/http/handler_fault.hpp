// The log line for a handler that failed with an unforeseen fault.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quillfen::http {

// The most a fault's trace may take in its log line.
inline constexpr std::size_t maxFaultTrace = 64 * 1024;

// "http: handler fault serving <client>: <fault>" followed by a line break and
// a trace of the connection task, at most 64 KiB of it.
std::string handlerFaultMessage(std::string_view clientAddress, std::exception_ptr fault);

} // namespace quillfen::http
