// The program's configuration: the five command-line options as one value, their table, and
// the one parse of the command line that fills the value.
#pragma once

#include "text/result.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::cli {

// The configuration of the program, read-only once the command line is parsed. The fields keep
// the names of the variables that the options fill.
struct Options {
    std::string listen_port;
    std::string url;
    std::string username;
    std::string password;
    std::string consumer;
};

// One option: its name on the command line (matched exactly, case included), its default, its
// usage string and the field of Options that it fills. The usage text shows the default, never
// a value from the command line.
struct OptionEntry {
    std::string_view name;
    std::string_view defaultValue;
    std::string_view usage;
    std::string Options::*field;
};

// The five options, in their order of registration.
std::span<const OptionEntry> optionTable();

// What a good command line asks for: serving with these options, or the usage text alone.
struct Command {
    bool help = false;
    Options options;
};

// How the process ends when the command line asks for the usage text, and when it is bad.
inline constexpr int kHelpExitStatus = 0;
inline constexpr int kBadCommandLineExitStatus = 2;

// Parses the words after the program path; each option starts at its default. A bad command
// line fails with the error line (without its line feed) as the failure's text.
text::Result<Command> parseCommandLine(const std::vector<std::string>& words);

// The usage text of the five options, headed with the program path as it was written.
std::string usage(std::string_view programPath);

} // namespace quillfen::cli
