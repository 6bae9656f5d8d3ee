// The router's path rules: clean paths and path escaping.
#include "http/router.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quillfen::http;

// cleanPath always returns a path starting with "/". It drops "." segments and collapses repeated
// slashes. Each ".." removes the segment before it but never climbs above the root. A trailing
// slash survives unless the last segment was "." or "..", so "/a/." gives "/a". Segments that
// merely contain dots, such as "..a", are kept as they are.
TEST(CleanPath, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "/"},          {"/", "/"},           {"a", "/a"},          {"a/", "/a/"},
        {"//metrics", "/metrics"}, {"/a/../metrics", "/metrics"}, {"/metrics/.", "/metrics"},
        {"/metrics//", "/metrics/"}, {"/x/./y", "/x/y"}, {"/..", "/"}, {"/../..//a/b/../c/", "/a/c/"},
        {"/./", "/"},       {"/a/.", "/a"},       {"/a/..", "/"},       {"/a/b/..", "/a"},
        {"/..a/b..", "/..a/b.."}, {"/metrics", "/metrics"}, {"/a/b/", "/a/b/"},
    };
    for (const auto& [path, clean] : cases)
        EXPECT_EQ(cleanPath(path), clean) << path;
}

// Letters, digits and -_.~$&+,/:;=@ pass through unchanged. The other characters shown, including
// space, ?, #, % and bytes outside ASCII, become % followed by two uppercase hex digits of the
// byte.
TEST(EscapePath, KeepsPathCharactersAndEscapesTheRest)
{
    EXPECT_EQ(escapePath("/a-_.~$&+,/:;=@Z9"), "/a-_.~$&+,/:;=@Z9");
    EXPECT_EQ(escapePath("/a b?#%\"'<>\x01\xff"), "/a%20b%3F%23%25%22%27%3C%3E%01%FF");
}

} // namespace
