// A scripted HTTP peer on loopback for tests: records the raw bytes of every
// request and answers each with the next scripted raw reply.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::test {

// What the peer does with one request.
struct ScriptedReply {
    std::string bytes;        // written as they are after the request has been read
    bool close = false;       // close the connection after writing (or at once when bytes is empty)
    bool hang = false;        // neither answer nor close until the peer is destroyed
    bool atConnect = false;   // written as soon as a connection is accepted, before any request


    static ScriptedReply raw(std::string bytes) { return {std::move(bytes), false, false}; }
    static ScriptedReply rawThenClose(std::string bytes) { return {std::move(bytes), true, false}; }
    static ScriptedReply closeWithoutReply() { return {{}, true, false}; }
    static ScriptedReply neverAnswer() { return {{}, false, true}; }
    // For peers that speak first or are not HTTP at all: bytes written at
    // once on a new connection, which is then closed; records no request.
    static ScriptedReply atConnectThenClose(std::string bytes) { return {std::move(bytes), true, false, true}; }
};

// One request as it arrived.
struct RecordedRequest {
    std::string bytes; // the head through its empty line, and a body announced by Content-Length
    int connection;    // 0 for the first accepted connection, 1 for the next, ...
};

// Which loopback address a scripted peer listens on.
enum class Loopback { v4, v6 }; // 127.0.0.1, ::1

// A listener on 127.0.0.1 or ::1 (a free port, or the port given) run by its own
// threads, one per connection. Requests take the scripted replies in arrival
// order, over all connections; once the script is used up, every request gets
// the fallback. A reply marked atConnect is used by the next accepted
// connection instead. Destroying it closes the listener and every connection,
// as a broker that is killed would.
class ScriptedBroker {
public:
    explicit ScriptedBroker(std::vector<ScriptedReply> script = {},
                            ScriptedReply fallback = ScriptedReply::rawThenClose(
                                "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"),
                            std::uint16_t port = 0, Loopback address = Loopback::v4);
    ~ScriptedBroker();
    ScriptedBroker(const ScriptedBroker&) = delete;
    ScriptedBroker& operator=(const ScriptedBroker&) = delete;

    // False when the port could not be bound.
    bool listening() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" or "http://[::1]:<port>"
    std::string url() const;
    // "127.0.0.1:<port>" or "[::1]:<port>", as the Host line names the peer
    std::string hostAndPort() const;

    // Appends replies to the script.
    void add(ScriptedReply reply);

    std::vector<RecordedRequest> requests() const;
    int connectionsAccepted() const;
    // Connections that the client has closed (end of stream seen).
    int connectionsClosedByClient() const;
    // Waits until the client has closed count connections (false on time-out).
    bool waitForClientCloses(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits until count requests have arrived (false on time-out).
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    void acceptLoop();
    void serve(int fd, int connection);
    ScriptedReply nextReply();

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    Loopback address_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ScriptedReply> script_;
    std::size_t nextStep_ = 0;
    ScriptedReply fallback_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> connectionFds_;
    int closedByClient_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace quillfen::test
