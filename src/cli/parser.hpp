// The command-line parse as a pure step: words in, an outcome out.
#pragma once

#include "cli/option_table.hpp"

#include <span>
#include <string>
#include <vector>

namespace quillfen::cli {

// What a parse came to. On `parsed` every named option has been stored; on
// `help` and `failed` the caller ends the process (the stores made before
// then do not matter). `error` holds the failure line without its newline.
struct ParseOutcome {
    enum class Kind { parsed, help, failed };
    Kind kind = Kind::parsed;
    std::string error;
};

// Parses the words after the program path against table, storing each value
// into its option's variable. Stops at "--" (consumed) or at the first word
// that is not an option; the words after it are ignored.
ParseOutcome parseWords(std::span<const OptionEntry> table, const std::vector<std::string>& words);

} // namespace quillfen::cli
