// The command-line parse against the real option table: stored values and outcomes.
#include "cli/options.hpp"
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace cli = quillfen::cli;

using Values = std::map<std::string, std::string>;

// The values the options hold when no word changes them. Tests compare all five at once, so a case
// that lists one change expects every other field to keep the value given here.
const Values kDefaults{
    {"listen_port", ":9201"},
    {"url", "http://127.0.0.1:15672"},
    {"username", "user"},
    {"password", "tromek"},
    {"consumer", "tarnwick_fs_conferences_shared"},
};

// Copies the five stored fields into a name-to-value map under the same keys as kDefaults, so one
// EXPECT_EQ checks every field and prints the one that differs.
Values valuesOf(const cli::Options& options)
{
    return {{"listen_port", options.listen_port}, {"url", options.url}, {"username", options.username},
            {"password", options.password}, {"consumer", options.consumer}};
}

// Starts from the defaults and overwrites each listed name, so {{"url", "x"}} expects the defaults
// with url "x". A name missing from kDefaults would add a sixth key, and every comparison with it
// would fail.
Values defaultsWith(const Values& changes)
{
    Values values = kDefaults;
    for (const auto& [name, value] : changes)
        values[name] = value;
    return values;
}

// Brackets each word so empty words and spaces show in failure messages: {"", "-url"} prints as
// "[][-url]".
std::string show(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& w : words)
        text += "[" + w + "]";
    return text;
}

// What a parse came to, for comparing.
enum class Kind { parsed, help, failed };

TEST(Options, NoWordsGiveTheDefaults)
{
    auto parsed = cli::parseCommandLine({});
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->help);
    EXPECT_EQ(valuesOf(parsed->options), kDefaults);
}

TEST(Options, GoodCommandLinesStoreTheirValues)
{
    struct Case {
        std::vector<std::string> words;
        Values changes;
    };
    // A later repeat of a flag wins ("b"), and the word after a bare flag is taken as its value
    // even if it looks like a flag, "--" or "". The first word that is not a flag, or "--", "-" or
    // "", ends the parse, so the later "-url y" is never read and the defaults remain.
    // "-listen-port" fills listen_port.
    const Case cases[] = {
        {{}, {}},
        {{"-url="}, {{"url", ""}}},
        {{"-url=a=b"}, {{"url", "a=b"}}},
        {{"-url", "x"}, {{"url", "x"}}},
        {{"--url", "x"}, {{"url", "x"}}},
        {{"-url=x"}, {{"url", "x"}}},
        {{"--url=x"}, {{"url", "x"}}},
        {{"-username", "a", "-username", "b"}, {{"username", "b"}}},
        {{"-url", "-consumer"}, {{"url", "-consumer"}}},
        {{"-url", "--"}, {{"url", "--"}}},
        {{"-url", ""}, {{"url", ""}}},
        {{"x", "-url", "y"}, {}},
        {{"--", "-url", "y"}, {}},
        {{"-", "-url", "y"}, {}},
        {{"", "-url", "y"}, {}},
        {{"-password", "p", "stop", "-nope"}, {{"password", "p"}}},
        {{"-listen-port", "127.0.0.1:1", "-consumer=q", "--username", "u", "-password=", "--url", "http://h/"},
         {{"listen_port", "127.0.0.1:1"}, {"consumer", "q"}, {"username", "u"}, {"password", ""},
          {"url", "http://h/"}}},
    };
    for (const auto& c : cases) {
        auto parsed = cli::parseWords(cli::optionTable(), c.words);
        // The message after << is built only when the assertion fails, so parsed.error() is read
        // only for a failed parse. ASSERT ends the test at the first such case.
        ASSERT_TRUE(parsed) << show(c.words) << " " << parsed.error().text;
        EXPECT_FALSE(parsed->help) << show(c.words);
        EXPECT_EQ(valuesOf(parsed->options), defaultsWith(c.changes)) << show(c.words);
    }
}

TEST(Options, HelpAndBadCommandLinesStopTheParse)
{
    struct Case {
        std::vector<std::string> words;
        Kind kind;
        std::string error;
    };
    // Error texts name the flag with one dash and without its "=value" ("--nope=1" gives "-nope"),
    // and flag names match case exactly. Three dashes or an empty name count as bad syntax. Any of
    // the four help spellings asks for help, even "-help=false". The parse stops at the first word
    // that settles it, so an undefined flag before -h fails but one after -h does not.
    const Case cases[] = {
        {{"-consumer"}, Kind::failed, "flag needs an argument: -consumer"},
        {{"-url", "x", "--password"}, Kind::failed, "flag needs an argument: -password"},
        {{"-nope"}, Kind::failed, "flag provided but not defined: -nope"},
        {{"--nope=1"}, Kind::failed, "flag provided but not defined: -nope"},
        {{"-URL", "x"}, Kind::failed, "flag provided but not defined: -URL"},
        {{"---url"}, Kind::failed, "bad flag syntax: ---url"},
        {{"-=x"}, Kind::failed, "bad flag syntax: -=x"},
        {{"--=x"}, Kind::failed, "bad flag syntax: --=x"},
        {{"-nope", "-h"}, Kind::failed, "flag provided but not defined: -nope"},
        {{"-h"}, Kind::help, ""},
        {{"-help"}, Kind::help, ""},
        {{"--h"}, Kind::help, ""},
        {{"--help"}, Kind::help, ""},
        {{"-help=false"}, Kind::help, ""},
        {{"-url", "x", "-h"}, Kind::help, ""},
        {{"-h", "-nope"}, Kind::help, ""},
    };
    for (const auto& c : cases) {
        auto parsed = cli::parseWords(cli::optionTable(), c.words);
        // Reduces each result to one Kind, so a single table covers success, help and failure.
        const Kind kind = !parsed ? Kind::failed : parsed->help ? Kind::help : Kind::parsed;
        EXPECT_EQ(kind, c.kind) << show(c.words);
        // A successful parse is expected to carry the empty error column, and error() is read only
        // when the parse failed.
        EXPECT_EQ(parsed ? std::string() : parsed.error().text, c.error) << show(c.words);
    }
}

TEST(Options, UsageLeavesOutAnEmptyDefault)
{
    // The entries are given out of order, yet the expected text lists alpha first, so usage is
    // sorted by name. A default is printed in quotes only when it is non-empty. Each entry ties a
    // flag name to an Options field through a pointer to member.
    const cli::OptionEntry table[] = {
        {"zeta", "", "no default", &cli::Options::url},
        {"alpha", "a", "has one", &cli::Options::consumer},
    };
    EXPECT_EQ(cli::usageText("p", table),
              "Usage of p:\n  -alpha string\n    \thas one (default \"a\")\n  -zeta string\n    \tno default\n");
}

} // namespace
