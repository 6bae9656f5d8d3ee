// The broker query URL: the two options and the fixed path and query texts, joined unchanged.
#include "metrics/query_uri.hpp"

#include "cli/options.hpp"

#include <gtest/gtest.h>

namespace {

using quillfen::metrics::makeUri;

// Sets url and consumer for one test and puts the old values back.
class QueryUri : public ::testing::Test {
protected:
    void TearDown() override
    {
        quillfen::cli::url = savedUrl;
        quillfen::cli::consumer = savedConsumer;
    }
    std::string savedUrl = quillfen::cli::url;
    std::string savedConsumer = quillfen::cli::consumer;
};

TEST_F(QueryUri, DefaultsAskForTheConfiguredQueueName)
{
    quillfen::cli::init();
    EXPECT_EQ(makeUri(), "http://127.0.0.1:15672/api/queues?page=1&name=tarnwick_fs_conferences_shared");
}

TEST_F(QueryUri, JoinsOptionValuesUnchanged)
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
    for (const auto& c : cases) {
        quillfen::cli::url = c.url;
        quillfen::cli::consumer = c.consumer;
        const std::string uri = makeUri();
        EXPECT_EQ(uri, c.url + "/api/queues?page=1&name=" + c.consumer);
        EXPECT_EQ(uri.size(), c.url.size() + 24 + c.consumer.size());
    }
}

} // namespace
