// The command-line parser: one or two hyphens, "=" or the next word, "--", help; the usage text.
#include "cli/parser.hpp"

#include <algorithm>

namespace quillfen::cli {
namespace {

// Followed by the whole word as written, hyphens included, for example "bad flag syntax: ---x".
constexpr std::string_view kBadFlagSyntax = "bad flag syntax: ";
// These two end in "-" and are followed by the name alone, so "--nope=1" is reported as "-nope".
constexpr std::string_view kFlagNotDefined = "flag provided but not defined: -";
constexpr std::string_view kFlagNeedsArgument = "flag needs an argument: -";
constexpr std::string_view kEndOfOptions = "--";
constexpr std::string_view kHelpName = "help";
constexpr std::string_view kHelpShortName = "h";

constexpr std::string_view kHeadingStart = "Usage of ";
constexpr std::string_view kHeadingEnd = ":\n";
constexpr std::string_view kEntryStart = "  -";
constexpr std::string_view kValueType = " string\n";
constexpr std::string_view kUsageIndent = "    \t";
constexpr std::string_view kDefaultStart = " (default \"";
constexpr std::string_view kDefaultEnd = "\")";

// The failure's text is prefix and subject joined with no line feed; the second member is left
// value-initialized.
text::Failure failure(std::string_view prefix, std::string_view subject)
{
    std::string line;
    line.append(prefix).append(subject);
    return {std::move(line), {}};
}

const OptionEntry* findOption(std::span<const OptionEntry> table, std::string_view name)
{
    auto found = std::find_if(table.begin(), table.end(), [&](const OptionEntry& e) { return e.name == name; });
    return found == table.end() ? nullptr : &*found;
}

} // namespace

// Every field starts at its default before any word is read, so options absent from the command
// line keep it. Reading stops at the first word shorter than two bytes, not starting with "-", or
// equal to "--"; words from there on are not looked at.
text::Result<Command> parseWords(std::span<const OptionEntry> table, const std::vector<std::string>& words)
{
    Command command;
    for (const auto& entry : table)
        (command.options.*entry.field).assign(entry.defaultValue);

    std::size_t next = 0;
    while (next < words.size()) {
        const std::string& word = words[next];
        if (word.size() < 2 || word[0] != '-' || word == kEndOfOptions)
            break;
        std::string_view text(word);
        // One or two leading hyphens are removed, so "-url" and "--url" match alike; text is never
        // empty here. For example "---x" leaves "-x", which the next check refuses.
        text.remove_prefix(text.starts_with(kEndOfOptions) ? 2 : 1);
        if (text.front() == '-' || text.front() == '=')
            return failure(kBadFlagSyntax, word);
        ++next;
        // The option text is never empty here and never begins with "=", so any "=" found
        // lies after its first character.
        std::string_view name = text;
        std::string_view value;
        bool hasValue = false;
        if (auto equals = text.find('='); equals != std::string_view::npos) {
            name = text.substr(0, equals);
            value = text.substr(equals + 1);
            hasValue = true;
        }
        const OptionEntry* option = findOption(table, name);
        if (!option) {
            // Help is recognized only when no entry is named "help" or "h", and it returns at
            // once, so later words, bad or not, are never checked.
            if (name == kHelpName || name == kHelpShortName) {
                command.help = true;
                return command;
            }
            return failure(kFlagNotDefined, name);
        }
        // Without "=", the next word is the value even when it begins with "-": "-url -username"
        // sets url to "-username". An "=" with nothing after it gives an empty value.
        if (!hasValue) {
            if (next == words.size())
                return failure(kFlagNeedsArgument, name);
            value = words[next++];
        }
        (command.options.*option->field).assign(value);
    }
    return command;
}

std::string usageText(std::string_view programPath, std::span<const OptionEntry> table)
{
    std::vector<const OptionEntry*> sorted;
    for (const auto& entry : table)
        sorted.push_back(&entry);
    // Byte-wise name order: consumer, listen-port, password, url, username.
    std::sort(sorted.begin(), sorted.end(), [](const OptionEntry* a, const OptionEntry* b) { return a->name < b->name; });

    std::string text;
    text.append(kHeadingStart).append(programPath).append(kHeadingEnd);
    for (const OptionEntry* entry : sorted) {
        text.append(kEntryStart).append(entry->name).append(kValueType);
        text.append(kUsageIndent).append(entry->usage);
        // An empty default leaves out the parenthesized part; each entry reads "  -name string", a
        // line feed, then four spaces and a tab before the usage.
        if (!entry->defaultValue.empty())
            text.append(kDefaultStart).append(entry->defaultValue).append(kDefaultEnd);
        text.push_back('\n');
    }
    return text;
}

} // namespace quillfen::cli
