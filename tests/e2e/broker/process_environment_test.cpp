// The shared pool of a real process takes its proxy from the process environment.
#include "exchange_fixture.hpp"
#include "support/process.hpp"
#include "support/scripted_broker.hpp"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

TEST(BrokerProcessEnvironment, SharedPoolReadsTheProxyVariables)
{
    struct Case {
        const char* name;
        bool cgi;
        int exit;
    };
    for (const Case c : {Case{"proxy used", false, 0}, Case{"CGI refusal", true, 1}}) {
        SCOPED_TRACE(c.name);
        ScriptedBroker proxy({}, ScriptedReply::raw(httpReply(200, "from proxy")));
        std::map<std::string, std::string> env{{"HTTP_PROXY", proxy.url()}};
        if (c.cgi)
            env["REQUEST_METHOD"] = "GET";
        Process fetch(ProcessOptions{testProgram("broker_fetch"),
                                     {testProgram("broker_fetch"), "http://127.1:9/api/queues?page=1&name=x"},
                                     env,
                                     {"http_proxy", "NO_PROXY", "no_proxy"},
                                     {}});
        EXPECT_EQ(fetch.exitCode(std::chrono::seconds(30)), c.exit) << fetch.standardError();
        if (c.cgi) {
            EXPECT_EQ(fetch.standardError(), "Get \"http://127.1:9/api/queues?page=1&name=x\": " +
                                                 std::string(broker::kCgiProxyRefusal) + "\n");
            EXPECT_EQ(proxy.requests().size(), 0u);
        } else {
            EXPECT_EQ(fetch.standardOutput(), "from proxy");
            ASSERT_EQ(proxy.requests().size(), 1u);
            EXPECT_EQ(proxy.requests()[0].bytes.rfind("GET http://127.1:9/api/queues?page=1&name=x HTTP/1.1\r\n", 0), 0u);
        }
    }
}

} // namespace
} // namespace quillfen::test
