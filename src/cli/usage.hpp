// The usage text shown on a help request and after a bad command line.
#pragma once

#include "cli/option_table.hpp"

#include <span>
#include <string>
#include <string_view>

namespace quillfen::cli {

// "Usage of PATH:\n", then per option in ascending byte order of the names
// "  -NAME string\n" and "    \tUSAGE (default \"DEFAULT\")\n" (the default
// part left out when the default is empty).
std::string usageText(std::string_view programPath, std::span<const OptionEntry> table);

} // namespace quillfen::cli
