// The no-proxy list from the environment, with malformed entries as an operator may write them.
#include "broker/proxy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillfen::broker::chooseProxy;
using quillfen::broker::noProxyCovers;
using quillfen::broker::ProxySettings;

struct NoProxyCase {
    std::string list;
    std::string hostname;
    std::string port;
    bool covered;
};

TEST(NoProxyList, EntriesWithoutAHostNameCoverNothing)
{
    const NoProxyCase cases[] = {
        {":80", "broker.", "80", false},
        {":80", "broker", "80", false},
        {":", "broker.", "80", false},
        {"[]:80", "broker.", "80", false},
        {"[]", "broker.", "80", false},
        {" , :80 ,", "broker.", "80", false},
        // Well-formed entries next to them still count.
        {":80,broker", "broker", "80", true},
        {":80,.example", "broker.example", "80", true},
        {"[]:80,broker:80", "broker", "80", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(noProxyCovers(c.list, c.hostname, c.port), c.covered)
            << "list \"" << c.list << "\", host " << c.hostname << ":" << c.port;
}

TEST(NoProxyList, MalformedEntryDoesNotSendAHostAroundTheProxy)
{
    ProxySettings settings;
    settings.httpProxy = "http://proxy.example:3128";
    settings.noProxy = ":80";
    EXPECT_EQ(chooseProxy(settings, "http", "broker.example.", "").proxyUrl, settings.httpProxy);
}

} // namespace
