// The process logger: line format, one write per line, destination switch.
#include "log/logger.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace {

using quillfen::log::Logger;
using quillfen::log::Sink;

class RecordingSink final : public Sink {
public:
    bool write(std::string_view bytes) override
    {
        writes.emplace_back(bytes);
        return true;
    }
    std::vector<std::string> writes;
};

TEST(Logger, WritesOneDatePrefixedLinePerMessage)
{
    struct Case {
        std::string message;
        std::string expectedTail;
    };
    const Case cases[] = {
        {"Unix syslog delivery error", "Unix syslog delivery error\n"},
        {"ends with newline\n", "ends with newline\n"},
        {"two\n\n", "two\n\n"},
        {"", "\n"},
        {"inner\nnewline", "inner\nnewline\n"},
    };
    for (const auto& c : cases) {
        auto sink = std::make_shared<RecordingSink>();
        Logger logger(sink);
        logger.log(c.message);
        ASSERT_EQ(sink->writes.size(), 1u) << c.message;
        const std::string& line = sink->writes[0];
        EXPECT_TRUE(std::regex_match(line.substr(0, 20), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")))
            << line;
        EXPECT_EQ(line.substr(20), c.expectedTail);
    }
}

TEST(Logger, ReplacedDestinationTakesLaterLines)
{
    auto first = std::make_shared<RecordingSink>();
    auto second = std::make_shared<RecordingSink>();
    Logger logger(first);
    logger.log("one");
    logger.setDestination(second);
    logger.log("two");
    ASSERT_EQ(first->writes.size(), 1u);
    ASSERT_EQ(second->writes.size(), 1u);
    EXPECT_EQ(second->writes[0].substr(20), "two\n");
}

} // namespace
