// Registration of the five options and the one parse that may end the process.
#include "cli/options.hpp"

#include "cli/option_table.hpp"
#include "cli/parser.hpp"
#include "cli/usage.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace quillfen::cli {

std::string listen_port;
std::string url;
std::string username;
std::string password;
std::string consumer;

namespace {

constexpr int kHelpExitStatus = 0;
constexpr int kBadCommandLineExitStatus = 2;

// Writes all of text to standard error; a failed write is not reported.
void writeStandardError(std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

void init()
{
    for (const auto& entry : optionTable())
        entry.variable->assign(entry.defaultValue);
}

void parse(const std::string& programPath, const std::vector<std::string>& words)
{
    ParseOutcome outcome = parseWords(optionTable(), words);
    switch (outcome.kind) {
    case ParseOutcome::Kind::parsed:
        return;
    case ParseOutcome::Kind::help:
        writeStandardError(usageText(programPath, optionTable()));
        std::exit(kHelpExitStatus);
    case ParseOutcome::Kind::failed:
        writeStandardError(outcome.error + "\n" + usageText(programPath, optionTable()));
        std::exit(kBadCommandLineExitStatus);
    }
}

} // namespace quillfen::cli
