// The real RabbitMQ broker for end-to-end tests: queues through the management API, consumers
// held by amqp-consume. The broker itself is started by scripts/services/rabbitmq in the sandbox.
#pragma once

#include "support/process.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::test::rabbitmq {

// Management API of the broker that the service script starts, and its AMQP port.
inline constexpr char managementUrl[] = "http://127.0.0.1:15672";
inline constexpr char administrator[] = "guest:guest";
inline constexpr int amqpPort = 5672;
// The user that the service script creates for the program's default options.
inline constexpr char defaultUser[] = "user";
inline constexpr char defaultPassword[] = "tromek";

// True when the management API answers an authenticated request.
bool brokerUp();

// A queue-name prefix that no other test uses and that contains no other prefix made here:
// "qfe2e_" and 16 hex digits from the pid and a random number, then "_". URL-safe as it is.
std::string uniquePrefix();

// Creates a non-durable queue in "/" (true on 201/204). The broker keeps quotation marks and
// backslashes in names but silently drops line feeds.
bool createQueue(const std::string& name);
// Deletes the queue (true on 204 or when it did not exist).
bool deleteQueue(const std::string& name);

struct QueueState {
    std::string node;       // e.g. "rabbit@host"
    long long consumers = 0;
    bool counted = false;   // the listing carries "consumers": a new queue has none until its
                            // statistics are first published
};
// The queue as the management API's filtered queue listing reports it now (what the program
// sees); nothing when it is not listed (yet) or cannot be read.
std::optional<QueueState> queueState(const std::string& name);

// Polls the management API until the queue reports `consumers` consumers (the counts
// lag behind by up to the statistics interval). The last state seen, or nothing on time-out.
std::optional<QueueState> waitForConsumers(const std::string& name, long long consumers,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20));

// One consumer on a queue for as long as the object lives: amqp-consume as a child
// process; destroying it (or stop()) kills the child and the broker drops the consumer.
class Consumer {
public:
    explicit Consumer(const std::string& queue);
    bool running();
    void stop();

private:
    std::unique_ptr<Process> process_;
};

// Queues created for one test and deleted when the object goes; consumers die first.
class QueueSet {
public:
    QueueSet() = default;
    ~QueueSet();
    QueueSet(const QueueSet&) = delete;
    QueueSet& operator=(const QueueSet&) = delete;

    // Creates the queue and starts `consumers` consumers on it; false when any step failed
    // (also when the broker keeps the queue under another name).
    bool add(const std::string& name, int consumers);
    // Waits until every queue reports its consumers; false on time-out.
    bool settled(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    struct Entry {
        std::string name;
        int consumers;
    };
    std::vector<Entry> queues_;
    std::vector<std::unique_ptr<Consumer>> consumers_;
};

} // namespace quillfen::test::rabbitmq
