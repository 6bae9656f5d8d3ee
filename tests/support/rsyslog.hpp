// The real rsyslog daemon of the end-to-end tests (scripts/services/rsyslog, in the sandbox):
// it listens on "/dev/log" and writes every record exactly as received, one per line, to its
// raw log.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quillfen::test::rsyslog {

// Where the daemon writes the records; the empty text outside the sandbox.
std::string rawLogPath();

// True when "/dev/log" is a socket and the raw log exists.
bool daemonUp();

// Polls the raw log until a line contains every one of the texts; that line (without its
// line feed), or nothing on time-out.
std::optional<std::string> waitForRecord(const std::string& text, const std::string& also = {},
                                         std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace quillfen::test::rsyslog
