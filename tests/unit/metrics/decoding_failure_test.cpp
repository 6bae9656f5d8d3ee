// The decoding-failure line as a separate process writes it to standard output.
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(DecodingFailureLine, IsWrittenToStandardOutput)
{
    quillfen::test::ProcessOptions options;
    options.program = quillfen::test::testProgram("report_decoding_failure");
    quillfen::test::Process program(options);
    ASSERT_EQ(program.exitCode(std::chrono::seconds(30)), 0);
    EXPECT_EQ(program.standardOutput(), "Can not unmarshal JSON\n");
    EXPECT_EQ(program.standardError(), "");
}

} // namespace
