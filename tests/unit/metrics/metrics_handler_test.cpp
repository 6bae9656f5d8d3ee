// The broker query URL: the two options and the fixed path and query texts, joined unchanged.
#include "metrics/metrics_handler.hpp"

#include "cli/options.hpp"

#include <gtest/gtest.h>

namespace {

using quillfen::metrics::makeUri;

TEST(QueryUri, DefaultsAskForTheConfiguredQueueName)
{
    // An empty argument list yields the default options. The URL built from them carries the
    // built-in broker address and queue name.
    const auto defaults = quillfen::cli::parseCommandLine({});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(makeUri(defaults->options), "http://127.0.0.1:15672/api/queues?page=1&name=tarnwick_fs_conferences_shared");
}

TEST(QueryUri, JoinsOptionValuesUnchanged)
{
    struct Case {
        std::string url;
        std::string consumer;
    };
    const Case cases[] = {
        {"http://broker:15672/", " a&b#c%zz\t\xc5\xbc "},
        {"", ""},
        {"127.0.0.1:15672", "q"},
    };
    // Options are filled in directly rather than parsed, so raw values reach makeUri. The space,
    // "&", "#", "%zz", tab and UTF-8 in the consumer all come out unencoded.
    for (const auto& c : cases) {
        quillfen::cli::Options options;
        options.url = c.url;
        options.consumer = c.consumer;
        const std::string uri = makeUri(options);
        EXPECT_EQ(uri, c.url + "/api/queues?page=1&name=" + c.consumer);
        EXPECT_EQ(uri.size(), c.url.size() + 24 + c.consumer.size());
    }
}

} // namespace
