// The broker client's own rules: basic authentication (Base64) and the redirect policy
// (followed statuses, Authorization and Referer).
#include "broker/client.hpp"

#include <gtest/gtest.h>

#include <vector>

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

TEST(RedirectPolicy, AuthorizationAlongAChainIsJudgedAgainstTheFirstRequestAndNeverRestored)
{
    const Endpoint broker{"http", "broker", "15672"};
    struct Case {
        const char* name;
        std::vector<Endpoint> hops;     // the requests after the first, in order
        std::vector<bool> carried;      // whether each of them carries Authorization
    };
    const Case cases[] = {
        {"paths on the broker", {broker, {"http", "Broker", "15672"}, broker}, {true, true, true}},
        {"foreign port, then a path there",
            {{"http", "broker", "8080"}, {"http", "broker", "8080"}}, {false, false}},
        {"foreign IPv4 port, then a path there",
            {{"http", "127.0.0.1", "1"}, {"http", "127.0.0.1", "1"}}, {false, false}},
        {"foreign IPv6 host, then a path there", {{"http", "::1", "15672"}, {"http", "::1", "15672"}}, {false, false}},
        {"foreign host and back home", {{"http", "evil", "15672"}, broker, broker}, {false, false, false}},
        {"subdomain, its subdomain, back to the broker",
            {{"http", "a.broker", "15672"}, {"http", "b.a.broker", "15672"}, broker}, {true, true, true}},
        // A hop to a subdomain is not a licence for that subdomain's own
        // subdomains on another port, nor for its parent on any port.
        {"subdomain, then another port", {{"http", "a.broker", "15672"}, {"http", "a.broker", "1"}, broker},
            {true, false, false}},
        {"to https on the broker's port", {{"https", "broker", "15672"}, broker}, {true, true}},
        {"to https on its default port", {{"https", "broker", ""}, broker}, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.hops.size(), c.carried.size());
        AuthorizationCarry carry(broker);
        for (std::size_t i = 0; i < c.hops.size(); ++i)
            EXPECT_EQ(carry.carriedTo(c.hops[i]), c.carried[i]) << "hop " << i + 1;
    }

    // A default port and its explicit number are the same port, from the first request on.
    AuthorizationCarry implicitPort({"https", "broker", ""});
    EXPECT_TRUE(implicitPort.carriedTo({"https", "broker", "443"}));
    EXPECT_TRUE(implicitPort.carriedTo({"http", "rmq.broker", "443"}));
    EXPECT_FALSE(implicitPort.carriedTo({"http", "broker", ""}));
    EXPECT_FALSE(implicitPort.carriedTo({"https", "broker", ""}));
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
