// The task of one client connection: its requests one after another.
#include "http/connection.hpp"

#include "http/answers.hpp"
#include "http/connection_stream.hpp"
#include "http/handler_fault.hpp"
#include "http/request.hpp"
#include "http/request_body.hpp"
#include "http/response_writer.hpp"
#include "log/logger.hpp"

#include <exception>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;

constexpr std::string_view semicolonWarning =
    "http: the query of this request contains \";\", which no longer separates its parts; "
    "parts of such a query may be dropped when it is parsed";

enum class HeadOutcome { read, refused, gone };

// Reads the next request head into reader; answers a refused one.
asio::awaitable<HeadOutcome> readHead(ConnectionStream& stream, RequestHeadReader& reader)
{
    while (true) {
        auto status = reader.examine(stream.pending());
        if (status == RequestHeadReader::Status::complete) {
            stream.consume(reader.headLength());
            co_return HeadOutcome::read;
        }
        if (status == RequestHeadReader::Status::refused) {
            co_await stream.send(refusalAnswer(reader.refusal()));
            if (reader.refusal() == Refusal::headTooLarge)
                co_await stream.closeAfterLinger();
            co_return HeadOutcome::refused;
        }
        std::error_code error = co_await stream.receive();
        if (error)
            co_return HeadOutcome::gone;
    }
}

// Serves one request whose head has been read; true when the connection may
// take the next request.
asio::awaitable<bool> serveRequest(ConnectionStream& stream, RequestHead& head, const Router& router)
{
    const Request& request = head.request;
    RequestBody body(head);
    ConnectionResponseWriter writer(stream, head, body);

    bool awaitsContinue = false;
    if (head.expectation == Expectation::continue100) {
        awaitsContinue = head.atLeastHttp11() && !body.finished();
        if (awaitsContinue)
            writer.awaitsContinue();
    } else if (head.expectation == Expectation::other) {
        answerExpectationFailed(writer);
        co_await writer.finish();
        co_return false;
    }

    Route route = router.route(request);
    std::exception_ptr fault;
    if (route.kind == Route::Kind::handler) {
        try {
            co_await (*route.handler)(writer, request);
        } catch (...) {
            fault = std::current_exception();
        }
    } else if (route.kind == Route::Kind::optionsStar) {
        co_await answerOptionsStar(writer, stream, body, awaitsContinue);
    } else if (route.kind == Route::Kind::badStar) {
        answerBadStar(writer, head);
    } else if (route.kind == Route::Kind::notFound) {
        co_await answerNotFound(writer);
    } else {
        co_await answerRedirect(writer, request, route.location);
    }
    if (fault) {
        log::processLogger().log(handlerFaultMessage(request.remoteAddress, fault));
        co_return false;
    }
    if (request.rawQuery.find(';') != std::string::npos)
        log::processLogger().log(semicolonWarning);

    co_await writer.finish();
    co_return writer.keepsConnection() && body.finished();
}

} // namespace

asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, const Router& router, std::string clientAddress)
{
    ConnectionStream stream(std::move(socket));
    while (true) {
        bool keep;
        bool bodyLeft;
        {
            RequestHeadReader reader;
            HeadOutcome outcome = co_await readHead(stream, reader);
            if (outcome != HeadOutcome::read)
                break;
            RequestHead& head = reader.head();
            head.request.remoteAddress = clientAddress;
            keep = co_await serveRequest(stream, head, router);
            bodyLeft = !keep && head.framing != BodyFraming::none;
        }
        if (!keep) {
            if (bodyLeft)
                co_await stream.closeAfterLinger();
            break;
        }
    }
    stream.close();
}

} // namespace quillfen::http
