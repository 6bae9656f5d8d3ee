// Fuzzing the option parser: any command line gives the outcome and the values that the parsing rules give.
//
// The input is a command line after the program path, its words separated
// by NUL bytes (as they stand in the process's argument vector). The parse
// is compared with a plain restatement of the rules written here.
#include "cli/parser.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What a parse comes to.
enum class Kind { parsed, help, failed };

// The parser's table must have exactly these five names, and the fuzz entry aborts on any
// difference.
constexpr std::array<std::string_view, 5> optionNames{"listen-port", "url", "username", "password", "consumer"};

// Each word is printed in brackets so empty words and spaces stay visible. The abort makes the
// fuzzer keep the input.
[[noreturn]] void fail(const char* what, const std::vector<std::string>& words)
{
    std::fprintf(stderr, "option parser fuzz: %s\n  words:", what);
    for (const auto& word : words)
        std::fprintf(stderr, " [%s]", word.c_str());
    std::fprintf(stderr, "\n");
    std::abort();
}

struct Expected {
    Kind kind = Kind::parsed;
    std::string error;
    // The keys point into optionNames, not into the local name string, so they stay valid after
    // the loop step ends.
    std::map<std::string_view, std::string> values; // options given on the command line
};

bool isOptionName(std::string_view name)
{
    for (auto known : optionNames)
        if (known == name)
            return true;
    return false;
}

Expected failed(std::string error)
{
    Expected out;
    out.kind = Kind::failed;
    out.error = std::move(error);
    return out;
}

// The parsing rules, one word at a time from the front.
Expected expectedParse(const std::vector<std::string>& words)
{
    Expected out;
    for (std::size_t i = 0; i < words.size();) {
        const std::string& word = words[i];
        // A word shorter than two bytes or not starting with '-' ends the options with what was
        // gathered so far. For example, "-" or "x" leaves a parsed outcome.
        if (word.size() < 2 || word[0] != '-')
            return out;
        if (word == "--")
            return out;
        // One or two dashes are allowed. "---x" leaves "-x", which the next check rejects.
        const std::string text = word.substr(word[1] == '-' ? 2 : 1);
        if (text.empty() || text[0] == '-' || text[0] == '=')
            return failed("bad flag syntax: " + word);
        ++i;
        std::string name = text;
        std::string value;
        bool hasValue = false;
        // Only the first '=' splits, so "-url=a=b" gives the name "url" and the value "a=b".
        if (const auto equals = text.find('=', 1); equals != std::string::npos) {
            name = text.substr(0, equals);
            value = text.substr(equals + 1);
            hasValue = true;
        }
        if (!isOptionName(name)) {
            // Help discards any values already gathered and stops at once, but only because "help"
            // and "h" are not option names.
            if (name == "help" || name == "h") {
                Expected help;
                help.kind = Kind::help;
                return help;
            }
            return failed("flag provided but not defined: -" + name);
        }
        // Without '=', the next word is taken as the value even when it starts with '-': "-url -x"
        // sets url to "-x".
        if (!hasValue) {
            if (i == words.size())
                return failed("flag needs an argument: -" + name);
            value = words[i++];
        }
        // A repeated option keeps its last value.
        for (auto known : optionNames)
            if (known == name)
                out.values[known] = value;
    }
    return out;
}

// Empty input gives no words. Otherwise n NUL bytes give n+1 words, so "a\0" gives "a" and an
// empty word.
std::vector<std::string> splitWords(std::string_view input)
{
    std::vector<std::string> words;
    if (input.empty())
        return words;
    while (true) {
        const auto nul = input.find('\0');
        words.emplace_back(input.substr(0, nul));
        if (nul == std::string_view::npos)
            return words;
        input.remove_prefix(nul + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto table = quillfen::cli::optionTable();
    if (table.size() != optionNames.size())
        std::abort();
    for (const auto& entry : table) {
        if (!isOptionName(entry.name))
            std::abort();
    }

    const std::vector<std::string> words = splitWords(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto outcome = quillfen::cli::parseWords(table, words);
    // A false outcome is a failure whose error text must match the rules' line exactly.
    const Kind kind = !outcome ? Kind::failed : outcome->help ? Kind::help : Kind::parsed;
    const std::string error = outcome ? std::string() : outcome.error().text;
    const Expected expected = expectedParse(words);

    if (kind != expected.kind)
        fail("outcome differs from the rules", words);
    if (error != expected.error)
        fail("failure line differs from the rules", words);
    // A failure must come with a line, and a line must come only with a failure.
    if ((kind == Kind::failed) == error.empty())
        fail("failure without a line, or a line without failure", words);
    if (kind != Kind::parsed)
        return 0;
    for (const auto& entry : table) {
        const auto given = expected.values.find(entry.name);
        // Options not given must keep their table default. Each entry's field is a pointer to a
        // member of the parsed options.
        const std::string_view want = given == expected.values.end() ? entry.defaultValue : given->second;
        if (outcome->options.*entry.field != want)
            fail("option value differs from the rules", words);
    }
    return 0;
}
