// The real rsyslog daemon of the end-to-end tests (scripts/services/rsyslog): it listens on
// "/dev/log" and writes every record exactly as received, one per line, to its raw log.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quillfen::test::rsyslog {

inline constexpr char rawLogPath[] = "/tmp/quillfen-services/rsyslog/raw.log";

// True when "/dev/log" is a socket and the raw log exists.
bool daemonUp();

// Polls the raw log until a line contains every one of the texts; that line (without its
// line feed), or nothing on time-out.
std::optional<std::string> waitForRecord(const std::string& text, const std::string& also = {},
                                         std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace quillfen::test::rsyslog
