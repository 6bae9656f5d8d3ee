// The command-line parse: one or two hyphens, "=" or the next word, "--", help.
#include "cli/parser.hpp"

#include <string_view>

namespace quillfen::cli {
namespace {

constexpr std::string_view kBadFlagSyntax = "bad flag syntax: ";
constexpr std::string_view kFlagNotDefined = "flag provided but not defined: -";
constexpr std::string_view kFlagNeedsArgument = "flag needs an argument: -";
constexpr std::string_view kEndOfOptions = "--";
constexpr std::string_view kHelpName = "help";
constexpr std::string_view kHelpShortName = "h";

ParseOutcome failure(std::string_view prefix, std::string_view subject)
{
    ParseOutcome outcome;
    outcome.kind = ParseOutcome::Kind::failed;
    outcome.error.append(prefix).append(subject);
    return outcome;
}

} // namespace

ParseOutcome parseWords(std::span<const OptionEntry> table, const std::vector<std::string>& words)
{
    std::size_t next = 0;
    while (next < words.size()) {
        const std::string& word = words[next];
        if (word.size() < 2 || word[0] != '-')
            break;
        if (word == kEndOfOptions)
            break;

        std::string_view text(word);
        text.remove_prefix(text.starts_with(kEndOfOptions) ? 2 : 1);
        if (text.front() == '-' || text.front() == '=')
            return failure(kBadFlagSyntax, word);
        ++next;

        // The option text is never empty here and never begins with "=", so
        // any "=" found lies after its first character.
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
            if (name == kHelpName || name == kHelpShortName)
                return {ParseOutcome::Kind::help, {}};
            return failure(kFlagNotDefined, name);
        }
        if (!hasValue) {
            if (next == words.size())
                return failure(kFlagNeedsArgument, name);
            value = words[next++];
        }
        option->variable->assign(value);
    }
    return {};
}

} // namespace quillfen::cli
