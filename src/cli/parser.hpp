// The command-line parser over a table of options, and the usage text that a table gives.
#pragma once

#include "cli/options.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::cli {

// Parses the words after the program path against table. Every field starts at its option's
// default; "-name value", "-name=value" and the same with two hyphens store a value, the last
// one given counting. Parsing stops at "--" (consumed) or at the first word that is not an
// option, and the words after it are ignored. A "help" or "h" option that the table lacks asks
// for the usage text. The first bad word ends the parse with its error line as the failure.
text::Result<Command> parseWords(std::span<const OptionEntry> table, const std::vector<std::string>& words);

// "Usage of PATH:\n", then per option in ascending byte order of the names "  -NAME string\n"
// and "    \tUSAGE (default \"DEFAULT\")\n" (the default part left out when it is empty).
std::string usageText(std::string_view programPath, std::span<const OptionEntry> table);

} // namespace quillfen::cli
