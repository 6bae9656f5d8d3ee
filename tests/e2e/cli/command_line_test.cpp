// The built binary on help requests and bad command lines: exit status and exact stderr bytes.
#include "support/process.hpp"

#include <gtest/gtest.h>

namespace {

using quillfen::test::Process;
using quillfen::test::ProcessOptions;
using quillfen::test::quillfenBinary;

// The usage text for a process started as ./srv.
const std::string kUsage =
    "Usage of ./srv:\n"
    "  -consumer string\n"
    "    \tspecify consumer name in rmq (default \"tarnwick_fs_conferences_shared\")\n"
    "  -listen-port string\n"
    "    \tspecify listen port for exporter (default \":9201\")\n"
    "  -password string\n"
    "    \tspecify password for rmq authentication (default \"tromek\")\n"
    "  -url string\n"
    "    \tspecify your rmq api url (default \"http://127.0.0.1:15672\")\n"
    "  -username string\n"
    "    \tspecify user for rmq authentication (default \"user\")\n";

struct Case {
    std::vector<std::string> words;
    int exitStatus;
    std::string standardError;
};

ProcessOptions started(std::vector<std::string> args)
{
    ProcessOptions options;
    options.program = quillfenBinary();
    options.args = std::move(args);
    return options;
}

std::string show(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& w : words)
        text += "[" + w + "]";
    return text;
}

TEST(CommandLine, HelpAndErrorsEndTheProcessWithUsageOnStandardError)
{
    const Case cases[] = {
        {{"-h"}, 0, kUsage},
        {{"-help"}, 0, kUsage},
        {{"--h"}, 0, kUsage},
        {{"--help"}, 0, kUsage},
        {{"-help=false"}, 0, kUsage},
        {{"-url", "x", "-h"}, 0, kUsage},
        {{"-h", "-nope"}, 0, kUsage},
        {{"-consumer"}, 2, "flag needs an argument: -consumer\n" + kUsage},
        {{"-nope"}, 2, "flag provided but not defined: -nope\n" + kUsage},
        {{"--nope=1"}, 2, "flag provided but not defined: -nope\n" + kUsage},
        {{"-URL", "x"}, 2, "flag provided but not defined: -URL\n" + kUsage},
        {{"---url"}, 2, "bad flag syntax: ---url\n" + kUsage},
        {{"-=x"}, 2, "bad flag syntax: -=x\n" + kUsage},
        {{"-nope", "-h"}, 2, "flag provided but not defined: -nope\n" + kUsage},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"./srv"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        Process process(started(args));
        auto status = process.exitCode(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << show(c.words) << ": still running";
        EXPECT_EQ(*status, c.exitStatus) << show(c.words);
        EXPECT_EQ(process.standardError(), c.standardError) << show(c.words);
        EXPECT_EQ(process.standardOutput(), "") << show(c.words);
    }
}

TEST(CommandLine, UsageHeadingShowsTheProgramPathAsWritten)
{
    const std::string path = quillfenBinary();
    Process process(started({path, "-help"}));
    ASSERT_EQ(process.exitCode(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(process.standardError().starts_with("Usage of " + path + ":\n  -consumer string\n"))
        << process.standardError();
}

} // namespace
