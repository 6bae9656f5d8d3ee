// libcurl's multi interface driven by an Asio event loop: socket readiness and
// the multi's timer come from the loop, and every curl call runs on one strand.
#include "broker/curl_multi.hpp"

#include "broker/curl_error.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <poll.h>

namespace quillfen::broker {

// The event-loop watch of one socket that curl asked to be told about.
struct CurlMulti::Watch {
    // onSocket passes the strand here, so the descriptor's waits complete on the strand.
    explicit Watch(const asio::any_io_executor& executor) : descriptor(executor) {}
    ~Watch()
    {
        // The socket belongs to curl: stop watching, never close it here.
        if (descriptor.is_open())
            descriptor.release();
    }
    asio::posix::stream_descriptor descriptor;
    int what = 0;         // CURL_POLL_IN / OUT / INOUT
    bool reading = false; // a readable wait is outstanding
    bool writing = false; // a writable wait is outstanding
    bool active = true;   // false once curl dropped the socket
};

// Both timers are bound to the strand, so their handlers run there alongside the socket handlers;
// curl gets `this` as callback data, so the object must stay at its address while the multi handle
// lives.
CurlMulti::CurlMulti(asio::any_io_executor executor)
    : strand_(asio::make_strand(executor)), timer_(strand_), overdueTimer_(strand_), multi_(curl_multi_init())
{
    // The socket and timer callbacks are set here, before start can add any easy handle.
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

// Handles are taken off the multi before it is cleaned up, and their pending handlers are
// destroyed without being called; watches are marked inactive so that a queued wait handler still
// holding one returns without calling curl.
CurlMulti::~CurlMulti()
{
    for (auto& [easy, pending] : pending_)
        curl_multi_remove_handle(multi_, easy);
    pending_.clear();
    curl_multi_cleanup(multi_);
    for (auto& [socket, watch] : watches_)
        watch->active = false;
    watches_.clear();
    timer_.cancel();
    overdueTimer_.cancel();
}

void CurlMulti::setOption(CURLMoption option, long value)
{
    curl_multi_setopt(multi_, option, value);
}

void CurlMulti::complete(Pending pending, std::error_code ec)
{
    // The executor is copied out before the handler is moved from pending. Posting means the
    // handler never runs inline inside curl_multi_socket_action or the overdue loop.
    auto executor = pending.resumeOn;
    asio::post(executor, [handler = std::move(pending.handler), ec]() mutable { std::move(handler)(ec); });
}

void CurlMulti::start(CURL* easy, Pending pending)
{
    // The caller's context stays busy until the transfer completes.
    pending.resumeOn = asio::prefer(pending.resumeOn, asio::execution::outstanding_work.tracked);
    // The handle is added on the strand, so pending_ and every curl call stay on that one strand
    // whatever thread calls asyncPerform.
    asio::post(strand_, [this, easy, pending = std::move(pending)]() mutable {
        CURLMcode rc = curl_multi_add_handle(multi_, easy);
        if (rc != CURLM_OK) {
            // A refused handle is never recorded in pending_; it completes at once with the
            // curl-multi code.
            complete(std::move(pending), curlMultiError(rc));
            return;
        }
        // Read before pending is moved into the map.
        bool watched = static_cast<bool>(pending.overdue);
        pending_.emplace(easy, std::move(pending));
        // checking_ keeps at most one overdue wait chain running; a new watched transfer does not
        // start a second.
        if (watched && !checking_) {
            checking_ = true;
            checkOverdue();
        }
    });
}

// Runs while some pending transfer has an overdue check.
void CurlMulti::checkOverdue()
{
    overdueTimer_.expires_after(kOverdueCheckInterval);
    overdueTimer_.async_wait([this](const boost::system::error_code& ec) {
        // An error here means the timer was cancelled, as the destructor does; the chain ends.
        if (ec) {
            checking_ = false;
            return;
        }
        bool watched = false;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.overdue && it->second.overdue()) {
                // The handle leaves the multi before its handler is posted, so curl no longer
                // touches it when the caller gets it back.
                curl_multi_remove_handle(multi_, it->first);
                Pending pending = std::move(it->second);
                it = pending_.erase(it);
                complete(std::move(pending), std::make_error_code(std::errc::timed_out));
                continue;
            }
            // The chain goes on only while some remaining transfer has a check; start restarts it
            // later.
            watched = watched || static_cast<bool>(it->second.overdue);
            ++it;
        }
        if (watched)
            checkOverdue();
        else
            checking_ = false;
    });
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    int running = 0;
    // The running count is ignored: finished transfers are found through curl_multi_info_read
    // instead.
    curl_multi_socket_action(multi_, socket, events, &running);
    collectFinished();
}

void CurlMulti::collectFinished()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        // Removed before completion so the easy handle is free for reuse when the handler runs.
        curl_multi_remove_handle(multi_, easy);
        auto it = pending_.find(easy);
        if (it == pending_.end())
            continue;
        Pending pending = std::move(it->second);
        pending_.erase(it);
        complete(std::move(pending), result == CURLE_OK ? std::error_code() : curlError(result));
    }
}

// Waits for what curl wants of the socket. The loop reports readiness by
// edge, and curl may leave bytes unread: a socket that is ready already is
// handed to curl again at once instead of waiting for an edge that never comes.
void CurlMulti::arm(curl_socket_t socket, const std::shared_ptr<Watch>& watch)
{
    if (!watch->active)
        return;
    // The reading and writing flags stop a second wait of the same kind on one descriptor.
    bool wantIn = (watch->what & CURL_POLL_IN) && !watch->reading;
    bool wantOut = (watch->what & CURL_POLL_OUT) && !watch->writing;
    if (!wantIn && !wantOut)
        return;

    pollfd probe{socket, static_cast<short>((wantIn ? POLLIN : 0) | (wantOut ? POLLOUT : 0)), 0};
    // A zero timeout makes this a probe that never blocks.
    if (::poll(&probe, 1, 0) > 0) {
        int events = 0;
        // Hang-up and error count as readable and writable, so curl meets the closed or failed
        // socket when it next reads or writes.
        if (wantIn && (probe.revents & (POLLIN | POLLHUP | POLLERR)))
            events |= CURL_CSELECT_IN;
        if (wantOut && (probe.revents & (POLLOUT | POLLHUP | POLLERR)))
            events |= CURL_CSELECT_OUT;
        if (probe.revents & POLLERR)
            events |= CURL_CSELECT_ERR;
        if (events != 0) {
            // Marked outstanding before posting, so an arm call made meanwhile starts no wait in
            // the same direction.
            watch->reading = watch->reading || wantIn;
            watch->writing = watch->writing || wantOut;
            // arm can run inside onSocket, that is inside a curl call; posting keeps
            // curl_multi_socket_action from being called back into from curl's own callback.
            asio::post(strand_, [this, socket, watch, events, wantIn, wantOut] {
                if (wantIn)
                    watch->reading = false;
                if (wantOut)
                    watch->writing = false;
                if (!watch->active)
                    return;
                act(socket, events);
                // Re-armed after each act, because curl calls onSocket again only when what it
                // wants changes.
                arm(socket, watch);
            });
            return;
        }
    }
    if (wantIn) {
        watch->reading = true;
        // The handler holds the watch, so the descriptor outlives its erasure from watches_;
        // active tells it the socket was dropped.
        watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                     [this, socket, watch](const boost::system::error_code& ec) {
                                         watch->reading = false;
                                         if (ec || !watch->active)
                                             return;
                                         act(socket, CURL_CSELECT_IN);
                                         arm(socket, watch);
                                     });
    }
    if (wantOut) {
        watch->writing = true;
        watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                     [this, socket, watch](const boost::system::error_code& ec) {
                                         watch->writing = false;
                                         if (ec || !watch->active)
                                             return;
                                         act(socket, CURL_CSELECT_OUT);
                                         arm(socket, watch);
                                     });
    }
}

int CurlMulti::onSocket(CURL*, curl_socket_t socket, int what, void* selfPointer, void*)
{
    auto* self = static_cast<CurlMulti*>(selfPointer);
    auto it = self->watches_.find(socket);
    // On removal the descriptor is released, not closed: the socket stays curl's.
    if (what == CURL_POLL_REMOVE) {
        if (it != self->watches_.end()) {
            it->second->active = false;
            it->second->descriptor.release();
            self->watches_.erase(it);
        }
        return 0;
    }
    std::shared_ptr<Watch> watch;
    if (it == self->watches_.end()) {
        // Created on the strand so every wait on this socket completes there.
        watch = std::make_shared<Watch>(self->strand_);
        boost::system::error_code ec;
        watch->descriptor.assign(socket, ec);
        if (ec)
            return -1; // curl fails the transfers that use this socket
        self->watches_.emplace(socket, watch);
    } else {
        watch = it->second;
    }
    // Only the newest wish is kept; arm adds waits just for directions now wanted and not yet
    // outstanding.
    watch->what = what;
    self->arm(socket, watch);
    return 0;
}

int CurlMulti::onTimer(CURLM*, long milliseconds, void* selfPointer)
{
    auto* self = static_cast<CurlMulti*>(selfPointer);
    // A negative value is curl's request to remove the timer.
    if (milliseconds < 0) {
        self->timer_.cancel();
        return 0;
    }
    // expires_after cancels the previous wait, so only the newest timeout counts; 0 ms makes curl
    // act on the next turn of the loop.
    self->timer_.expires_after(std::chrono::milliseconds(milliseconds));
    self->timer_.async_wait([self](const boost::system::error_code& ec) {
        // A cancelled wait carries an error and is ignored; only a real expiry is handed to curl
        // as a timeout.
        if (!ec)
            self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

} // namespace quillfen::broker
