// libcurl's multi interface driven by an Asio event loop: socket readiness and
// the multi's timer come from the loop, and every curl call runs on one strand.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <unordered_map>

namespace quillfen::broker {

namespace asio = boost::asio;

// Owns one CURLM handle (and with it the connection cache) and runs easy
// transfers on it without blocking any thread.
class CurlMulti {
public:
    using Completion = asio::any_completion_handler<void(std::error_code)>;

    explicit CurlMulti(asio::any_io_executor executor);
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // Sets a multi option; call before the first transfer.
    void setOption(CURLMoption option, long value);

    // Runs the prepared easy handle to its end and completes, on the
    // handler's executor, with its result (a curl or curl-multi error code,
    // empty on success). The caller leaves the handle alone until then.
    // overdue (may be empty) is asked on the strand every kOverdueCheckInterval;
    // when it says yes the transfer is dropped and completes with
    // std::errc::timed_out.
    template <typename Token>
    auto asyncPerform(CURL* easy, std::function<bool()> overdue, Token&& token)
    {
        return asio::async_initiate<Token, void(std::error_code)>(
            [this](auto handler, CURL* e, std::function<bool()> check) {
                asio::any_io_executor resumeOn = asio::get_associated_executor(handler, strand_);
                start(e, Pending{Completion(std::move(handler)), std::move(resumeOn), std::move(check)});
            },
            token, easy, std::move(overdue));
    }

    static constexpr std::chrono::milliseconds kOverdueCheckInterval{100};

private:
    struct Watch;
    // A transfer's completion and the executor it resumes on (kept busy meanwhile).
    struct Pending {
        Completion handler;
        asio::any_io_executor resumeOn;
        std::function<bool()> overdue;
    };

    void start(CURL* easy, Pending pending);
    void act(curl_socket_t socket, int events);
    void collectFinished();
    void checkOverdue();
    void arm(curl_socket_t socket, const std::shared_ptr<Watch>& watch);
    static void complete(Pending pending, std::error_code ec);
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long milliseconds, void* self);

    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    asio::steady_timer overdueTimer_;
    bool checking_ = false; // overdueTimer_ is running
    CURLM* multi_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    std::unordered_map<CURL*, Pending> pending_;
};

} // namespace quillfen::broker
