// Reading the reply body: gzip decoding, other codings, short bodies.
#include "exchange_fixture.hpp"
#include "support/scripted_broker.hpp"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

TEST(BrokerBody, GzipIsDecodedInAnyLetterCaseAndNothingElseIs)
{
    const std::string json = R"({"items":[{"name":"q","node":"n","consumers":1}]})";
    struct Case {
        const char* name;
        std::string coding;
        std::string sent;
        std::string expected;
    };
    const Case cases[] = {
        {"gzip", "gzip", gzipped(json), json},
        {"GZIP", "GZIP", gzipped(json), json},
        {"GZip", "GZip", gzipped(json), json},
        {"two members", "gzip", gzipped("first ") + gzipped("second"), "first second"},
        {"deflate stays encoded", "deflate", "\x78\x9c raw deflate bytes", "\x78\x9c raw deflate bytes"},
        {"br stays encoded", "br", "brotli bytes", "brotli bytes"},
        {"gzip, deflate is not gzip", "gzip, deflate", gzipped(json), gzipped(json)},
        {"identity", "identity", json, json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBroker broker({ScriptedReply::raw(httpReply(200, c.sent, "Content-Encoding: " + c.coding + "\r\n"))});
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(broker.url() + "/");
        EXPECT_EQ(fetched.readFailure, "");
        EXPECT_EQ(fetched.body, c.expected);
    }
}

TEST(BrokerBody, ShortOrCorruptBodiesFailTheRead)
{
    const std::string packed = gzipped(std::string(10000, 'a') + "tail");
    struct Case {
        const char* name;
        std::string reply;
        std::string failure;
    };
    const Case cases[] = {
        {"shorter than Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", "unexpected EOF"},
        {"chunked body cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\nonly ten b",
         "unexpected EOF"},
        {"gzip cut off inside its length",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n" +
             packed.substr(0, packed.size() / 2),
         "unexpected EOF"},
        {"gzip member cut off, body complete",
         httpReply(200, packed.substr(0, packed.size() - 4), "Content-Encoding: gzip\r\n"), "unexpected EOF"},
        {"not gzip at all", httpReply(200, "plain text", "Content-Encoding: gzip\r\n"), "gzip: incorrect header check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBroker broker({ScriptedReply::rawThenClose(c.reply), ScriptedReply::raw(httpReply(200, "next"))});
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(broker.url() + "/");
        EXPECT_EQ(fetched.sendFailure, "");
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(fetched.readFailure, c.failure);
        EXPECT_FALSE(fetched.body.has_value());
        // The pool survives: the next exchange opens another connection.
        Fetched next = runner.fetch(broker.url() + "/");
        EXPECT_EQ(next.body, "next");
        auto requests = broker.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_NE(requests[1].connection, requests[0].connection);
    }
}

TEST(BrokerBody, TimeLimitCutsTheSendOrTheReadWhereItHappens)
{
    using namespace std::chrono_literals;
    {
        ScriptedBroker broker({ScriptedReply::neverAnswer()});
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(broker.url() + "/q", {}, 300ms);
        EXPECT_EQ(fetched.sendFailure, "Get \"" + broker.url() + "/q\": broker exchange took longer than 300 ms");
    }
    {
        ScriptedBroker broker({ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"),
                               ScriptedReply::neverAnswer()});
        // The head arrives; the rest of the body never does.
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(broker.url() + "/q", {}, 300ms);
        EXPECT_EQ(fetched.sendFailure, "");
        EXPECT_EQ(fetched.readFailure, "broker exchange took longer than 300 ms");
    }
}

} // namespace
} // namespace quillfen::test
