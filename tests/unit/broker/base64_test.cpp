// Base64 text and the Authorization value of basic authentication.
#include "broker/base64.hpp"
#include "broker/client.hpp"

#include <gtest/gtest.h>

namespace quillfen::broker {
namespace {

TEST(Base64, EncodesWithStandardAlphabetAndPadding)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},
        {"\x3e\x3f", "Pj8="},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(base64Encode(bytes), text) << bytes;
}

TEST(BasicAuthorization, JoinsUserAndPasswordWithOneColon)
{
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"user", "tromek", "Basic dXNlcjp0cm9tZWs="},
        {"", "", "Basic Og=="},
        {"a:b", "c", "Basic YTpiOmM="},
        {"\xc3\xa9", "p w", "Basic w6k6cCB3"},
    };
    for (const auto& [user, password, value] : cases)
        EXPECT_EQ(basicAuthorization(user, password), value);
}

TEST(BasicAuthorization, ReplacesAnEarlierValue)
{
    auto built = newGetRequest("http://127.0.0.1:15672/api/queues?page=1&name=x");
    ASSERT_TRUE(built.request);
    setBasicAuth(*built.request, "first", "one");
    setBasicAuth(*built.request, "user", "tromek");
    EXPECT_EQ(built.request->authorization, "Basic dXNlcjp0cm9tZWs=");
}

} // namespace
} // namespace quillfen::broker
