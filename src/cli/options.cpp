// The five options: names, defaults, usage strings and the fields they fill.
#include "cli/options.hpp"

#include "cli/parser.hpp"

#include <array>

namespace quillfen::cli {
namespace {

// Each entry names a member of Options through a pointer to member, so one table serves any
// Command's Options value: parseWords assigns the default, then any parsed value, through it.
const std::array<OptionEntry, 5> kOptions{{
    {"listen-port", ":9201", "specify listen port for exporter", &Options::listen_port},
    {"url", "http://127.0.0.1:15672", "specify your rmq api url", &Options::url},
    {"username", "user", "specify user for rmq authentication", &Options::username},
    {"password", "tromek", "specify password for rmq authentication", &Options::password},
    {"consumer", "tarnwick_fs_conferences_shared", "specify consumer name in rmq", &Options::consumer},
}};

} // namespace

std::span<const OptionEntry> optionTable()
{
    return kOptions;
}

text::Result<Command> parseCommandLine(const std::vector<std::string>& words)
{
    return parseWords(optionTable(), words);
}

// usageText sorts the entries by name, so the usage lists them in a different order from this
// table.
std::string usage(std::string_view programPath)
{
    return usageText(programPath, optionTable());
}

} // namespace quillfen::cli
