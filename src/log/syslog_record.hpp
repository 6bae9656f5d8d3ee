// The system-log record that carries one log line to the local daemon.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quillfen::log {

// Appends "<PRIORITY>Mmm dd hh:mm:ss TAG[PID]: MESSAGE" to out, the day padded
// with a space to two characters, and a newline unless the message already
// ends with one. localTime supplies month, day and time.
void appendSyslogRecord(std::string& out, int priority, const std::tm& localTime, std::string_view tag, long pid,
                        std::string_view message);

} // namespace quillfen::log
