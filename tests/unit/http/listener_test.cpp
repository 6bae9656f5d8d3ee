// Reading listen addresses: splitting host and port, resolving, and the failure texts.
#include "http/listener.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quillfen::http;

TEST(SplitHostPort, Table)
{
    struct Case {
        std::string address;
        std::string host;
        std::string port;
        std::string failure;
    };
    // A host that contains colons must be bracketed. Brackets may only enclose the whole host, and
    // right after ']' a ':' must follow. An empty host or an empty port is accepted. Every failure
    // text begins "address <input>: ".
    const Case cases[] = {
        {":9201", "", "9201", ""},
        {":", "", "", ""},
        {"127.0.0.1:80", "127.0.0.1", "80", ""},
        {"[::1]:9201", "::1", "9201", ""},
        {"[fe80::1%lo]:http", "fe80::1%lo", "http", ""},
        {"localhost:", "localhost", "", ""},
        {"9201", "", "", "address 9201: missing port in address"},
        {"::1:9201", "", "", "address ::1:9201: too many colons in address"},
        {"[::1]:9201:1", "", "", "address [::1]:9201:1: too many colons in address"},
        {"[::1", "", "", "address [::1: missing ']' in address"},
        {"[::1]", "", "", "address [::1]: missing port in address"},
        {"[::1]x:1", "", "", "address [::1]x:1: missing port in address"},
        {"a[b:1", "", "", "address a[b:1: unexpected '[' in address"},
        {"ab]:1", "", "", "address ab]:1: unexpected ']' in address"},
        {"[a[b]:1", "", "", "address [a[b]:1: unexpected '[' in address"},
    };
    for (const auto& c : cases) {
        auto result = splitHostPort(c.address);
        // An empty failure column means the split must succeed with the given host and port.
        if (c.failure.empty()) {
            ASSERT_TRUE(result.has_value()) << c.address;
            EXPECT_EQ(result->host, c.host) << c.address;
            EXPECT_EQ(result->port, c.port) << c.address;
        } else {
            ASSERT_TRUE(result.has_error()) << c.address;
            EXPECT_EQ(result.error().text, c.failure);
        }
    }
}

TEST(ResolveListenAddress, PortsHostsAndTheirTexts)
{
    struct Case {
        std::string address;
        std::string text; // resolved text, or the failure
    };
    // An empty address resolves to port 80, while a lone ":" gives port 0. Service names such as
    // "http" are looked up, and a leading '+' is accepted. localhost is expected to resolve to
    // 127.0.0.1. Ports out of range, negative ports or ports too long to fit give "invalid port",
    // an unknown name gives a lookup failure, and both texts begin "listen tcp: ".
    const Case cases[] = {
        {"", ":80"},
        {":http", ":80"},
        {":0", ":0"},
        {":", ":0"},
        {"127.0.0.1:+81", "127.0.0.1:81"},
        {"[::1]:9201", "[::1]:9201"},
        {"localhost:9201", "127.0.0.1:9201"},
        {":70000", "listen tcp: address 70000: invalid port"},
        {":-1", "listen tcp: address -1: invalid port"},
        {":99999999999999999999", "listen tcp: address 99999999999999999999: invalid port"},
        {":nonesuch", "listen tcp: lookup tcp/nonesuch: unknown port"},
    };
    for (const auto& c : cases) {
        auto result = resolveListenAddress(c.address);
        // One column holds either the resolved text or the failure text, whichever the result
        // carries.
        if (result)
            EXPECT_EQ(result->text, c.text) << c.address;
        else
            EXPECT_EQ(result.error().text, c.text) << c.address;
    }
}

} // namespace
