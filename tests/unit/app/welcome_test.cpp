// The welcome page: two appends, each one whole line, whatever the writer answers.
#include "app/welcome.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quillfen::http::AppendResult;
using quillfen::http::Request;
using quillfen::http::ResponseWriter;

class RecordingWriter final : public ResponseWriter {
public:
    explicit RecordingWriter(bool failing) : failing_(failing) {}
    boost::asio::awaitable<AppendResult> append(std::string_view bytes) override
    {
        appends.emplace_back(bytes);
        AppendResult result;
        if (failing_)
            result.error = std::make_error_code(std::errc::broken_pipe);
        else
            result.taken = bytes.size();
        co_return result;
    }
    void setStatus(int code) override { statuses.push_back(code); }
    void setContentType(std::string_view type) override { types.emplace_back(type); }

    std::vector<std::string> appends;
    std::vector<int> statuses;
    std::vector<std::string> types;

private:
    bool failing_;
};

TEST(RootHandler, AppendsTheTwoWelcomeLinesOneAppendEach)
{
    for (bool failing : {false, true}) {
        RecordingWriter writer(failing);
        Request request;
        request.method = "POST";
        request.path = "/anything";
        boost::asio::io_context context;
        boost::asio::co_spawn(context, quillfen::app::rootHandler(writer, request), boost::asio::detached);
        context.run();
        EXPECT_EQ(writer.appends, (std::vector<std::string>{"Welcome to Quillfen version:  1.0\n",
                                                            "The metrics are available here: /metrics \n"}))
            << (failing ? "failing writer" : "");
        EXPECT_TRUE(writer.statuses.empty());
        EXPECT_TRUE(writer.types.empty());
    }
}

} // namespace
