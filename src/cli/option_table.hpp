// The option table: each command-line option's name, default, usage string and variable.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillfen::cli {

// One registered option. The parser stores a value into *variable; the usage
// text shows defaultValue, never a value from the command line.
struct OptionEntry {
    std::string_view name;
    std::string_view defaultValue;
    std::string_view usage;
    std::string* variable;
};

// The five options of the program, in registration order, bound to the
// variables of options.hpp.
std::span<const OptionEntry> optionTable();

// The entry named exactly (case-sensitive) name, or nullptr.
const OptionEntry* findOption(std::span<const OptionEntry> table, std::string_view name);

} // namespace quillfen::cli
