// The redirect policy: followed statuses, Authorization and Referer rules.
#include "broker/redirect_policy.hpp"

#include <gtest/gtest.h>

namespace quillfen::broker {
namespace {

TEST(RedirectPolicy, FollowsOnlyTheFiveRedirectStatuses)
{
    for (int status : {200, 204, 300, 304, 305, 306, 309, 401, 500})
        EXPECT_FALSE(isFollowedRedirect(status)) << status;
    for (int status : {301, 302, 303, 307, 308})
        EXPECT_TRUE(isFollowedRedirect(status)) << status;
    for (int status : {301, 302, 303})
        EXPECT_TRUE(requiresLocation(status)) << status;
    for (int status : {307, 308})
        EXPECT_FALSE(requiresLocation(status)) << status;
}

TEST(RedirectPolicy, AuthorizationOnlyToSameHostAndPortOrSubdomain)
{
    struct Case {
        Endpoint from, to;
        bool forwarded;
    };
    const Case cases[] = {
        {{"http", "broker", "15672"}, {"http", "broker", "15672"}, true},
        {{"http", "broker", "15672"}, {"http", "broker", "15673"}, false},
        {{"http", "broker", ""}, {"http", "broker", "80"}, true},
        {{"http", "broker", "80"}, {"http", "broker", ""}, true},
        {{"https", "broker", ""}, {"https", "broker", "443"}, true},
        {{"http", "broker", ""}, {"https", "broker", ""}, false},
        {{"http", "broker", "443"}, {"https", "broker", ""}, true},
        {{"http", "broker", ""}, {"http", "rmq.broker", ""}, true},
        {{"http", "rmq.broker", ""}, {"http", "broker", ""}, false},
        {{"http", "broker", ""}, {"http", "otherbroker", ""}, false},
        {{"http", "broker", "1"}, {"http", "a.broker", "2"}, false},
        {{"http", "Broker", ""}, {"http", "broker", ""}, true},
        {{"http", "127.0.0.1", "1"}, {"http", "localhost", "1"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(authorizationForwarded(c.from, c.to), c.forwarded)
            << c.from.scheme << "://" << c.from.hostname << ":" << c.from.port << " -> " << c.to.scheme << "://"
            << c.to.hostname << ":" << c.to.port;
}

TEST(RedirectPolicy, RefererIsThePreviousUrlExceptFromHttpsToHttp)
{
    EXPECT_EQ(refererFor("http", "http://a/x", "http"), "http://a/x");
    EXPECT_EQ(refererFor("http", "http://a/x", "https"), "http://a/x");
    EXPECT_EQ(refererFor("https", "https://a/x", "https"), "https://a/x");
    EXPECT_EQ(refererFor("https", "https://a/x", "http"), std::nullopt);
}

} // namespace
} // namespace quillfen::broker
