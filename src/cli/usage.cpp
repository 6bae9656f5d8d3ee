// The usage text: a heading with the program path and one entry per option, sorted by name.
#include "cli/usage.hpp"

#include <algorithm>
#include <vector>

namespace quillfen::cli {
namespace {

// Every entry names its value type as "string", whatever the option holds.
constexpr std::string_view kHeadingStart = "Usage of ";
constexpr std::string_view kHeadingEnd = ":\n";
constexpr std::string_view kEntryStart = "  -";
constexpr std::string_view kValueType = " string\n";
constexpr std::string_view kUsageIndent = "    \t";
constexpr std::string_view kDefaultStart = " (default \"";
constexpr std::string_view kDefaultEnd = "\")";

} // namespace

std::string usageText(std::string_view programPath, std::span<const OptionEntry> table)
{
    // The span is const, so pointers are sorted instead of the entries themselves.
    std::vector<const OptionEntry*> sorted;
    for (const auto& entry : table)
        sorted.push_back(&entry);
    // Names compare as strings by byte, so "B" sorts before "b", and "ab" sorts before "b".
    std::sort(sorted.begin(), sorted.end(),
              [](const OptionEntry* a, const OptionEntry* b) { return a->name < b->name; });

    std::string text;
    text.append(kHeadingStart).append(programPath).append(kHeadingEnd);
    for (const OptionEntry* entry : sorted) {
        text.append(kEntryStart).append(entry->name).append(kValueType);
        text.append(kUsageIndent).append(entry->usage);
        // For example, name "port", usage "Port to listen on" and default "8080" give "  -port
        // string\n    \tPort to listen on (default \"8080\")\n". An empty default leaves only the
        // usage and the line break.
        if (!entry->defaultValue.empty())
            text.append(kDefaultStart).append(entry->defaultValue).append(kDefaultEnd);
        text.push_back('\n');
    }
    return text;
}

} // namespace quillfen::cli
