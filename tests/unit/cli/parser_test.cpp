// The command-line parse against the real option table: stored values and outcomes.
#include "cli/options.hpp"
#include "cli/parser.hpp"
#include "cli/usage.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using quillfen::cli::ParseOutcome;
using quillfen::cli::optionTable;
using quillfen::cli::parseWords;
using Kind = ParseOutcome::Kind;

using Values = std::map<std::string, std::string>;

const Values kDefaults{
    {"listen_port", ":9201"},
    {"url", "http://127.0.0.1:15672"},
    {"username", "user"},
    {"password", "tromek"},
    {"consumer", "tarnwick_fs_conferences_shared"},
};

Values current()
{
    namespace cli = quillfen::cli;
    return {{"listen_port", cli::listen_port}, {"url", cli::url}, {"username", cli::username},
            {"password", cli::password}, {"consumer", cli::consumer}};
}

Values defaultsWith(const Values& changes)
{
    Values values = kDefaults;
    for (const auto& [name, value] : changes)
        values[name] = value;
    return values;
}

std::string show(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& w : words)
        text += "[" + w + "]";
    return text;
}

TEST(Options, InitStoresTheDefaults)
{
    quillfen::cli::listen_port = quillfen::cli::url = "changed";
    quillfen::cli::init();
    EXPECT_EQ(current(), kDefaults);
}

TEST(Options, GoodCommandLinesStoreTheirValues)
{
    struct Case {
        std::vector<std::string> words;
        Values changes;
    };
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
        quillfen::cli::init();
        ParseOutcome outcome = parseWords(optionTable(), c.words);
        EXPECT_EQ(outcome.kind, Kind::parsed) << show(c.words) << " " << outcome.error;
        EXPECT_EQ(current(), defaultsWith(c.changes)) << show(c.words);
    }
}

TEST(Options, HelpAndBadCommandLinesStopTheParse)
{
    struct Case {
        std::vector<std::string> words;
        Kind kind;
        std::string error;
    };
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
        quillfen::cli::init();
        ParseOutcome outcome = parseWords(optionTable(), c.words);
        EXPECT_EQ(outcome.kind, c.kind) << show(c.words);
        EXPECT_EQ(outcome.error, c.error) << show(c.words);
    }
}

TEST(Options, UsageLeavesOutAnEmptyDefault)
{
    std::string value;
    const quillfen::cli::OptionEntry table[] = {
        {"zeta", "", "no default", &value},
        {"alpha", "a", "has one", &value},
    };
    EXPECT_EQ(quillfen::cli::usageText("p", table),
              "Usage of p:\n  -alpha string\n    \thas one (default \"a\")\n  -zeta string\n    \tno default\n");
}

} // namespace
