// The real rsyslog daemon of the end-to-end tests: its socket and its raw log.
#include "support/rsyslog.hpp"

#include "support/services.hpp"

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace quillfen::test::rsyslog {

std::string rawLogPath() { return serviceFile("rsyslog", "raw.log"); }

bool daemonUp()
{
    struct stat info {};
    // The empty-path check means "no sandbox" is reported before any stat on an empty name.
    return ::stat("/dev/log", &info) == 0 && S_ISSOCK(info.st_mode) && !rawLogPath().empty() &&
           ::stat(rawLogPath().c_str(), &info) == 0;
}

std::optional<std::string> waitForRecord(const std::string& text, const std::string& also, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The whole file is reread on every round, so this returns the first matching line in the
        // log, not necessarily the newest. An empty `also` matches any line.
        std::ifstream in(rawLogPath(), std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos && line.find(also) != std::string::npos)
                return line;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace quillfen::test::rsyslog
