// The tag: base name of the first command-line word.
#include "log/program_tag.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>


namespace {

// baseName drops trailing slashes, then keeps what follows the last slash. A path made only of
// slashes gives "/" and an empty one gives ".". A backslash is an ordinary character, not a
// separator.
TEST(ProgramTag, BaseNameOfTheFirstWord)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/local/bin/qmx", "qmx"},
        {"qmx", "qmx"},
        {"./bin/qmx//", "qmx"},
        {"bin/", "bin"},
        {"/", "/"},
        {"///", "/"},
        {"", "."},
        {"dir/name.ext", "name.ext"},
        {"a/..", ".."},
        {"./", "."},
        {"a\\b", "a\\b"},
    };
    for (const auto& [path, tag] : cases)
        EXPECT_EQ(quillfen::log::baseName(path), tag) << path;
}

TEST(ProgramTag, ComesFromArgumentZeroAsTheStarterWroteIt)
{
    // Each string is passed to a helper program as its argument zero. The helper must print it
    // back and then its baseName, so the tag follows what the starter wrote, not where the
    // executable really lives.
    for (const std::string argumentZero : {"./bin/qmx//", "/not/the/real/path/qmx", "plain"}) {
        quillfen::test::ProcessOptions options;
        options.program = quillfen::test::testProgram("print_program_tag");
        options.args = {argumentZero};
        quillfen::test::Process process(options);
        // Waits up to 30 seconds for the helper to exit, and requires exit code 0 before its
        // output is compared.
        ASSERT_EQ(process.exitCode(std::chrono::seconds(30)), 0);
        EXPECT_EQ(process.standardOutput(), argumentZero + "\n" + quillfen::log::baseName(argumentZero) + "\n");
    }
}

} // namespace
