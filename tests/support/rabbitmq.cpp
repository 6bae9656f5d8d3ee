// The real RabbitMQ broker for end-to-end tests: management API calls and amqp-consume children.
#include "support/rabbitmq.hpp"

#include "support/http_client.hpp"

#include <boost/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

namespace quillfen::test::rabbitmq {
namespace {

std::string queueUrl(const std::string& name)
{
    // %2F is the default virtual host "/" encoded for use in a path segment.
    return std::string(managementUrl) + "/api/queues/%2F/" + percentEncode(name);
}

} // namespace

bool brokerUp()
{
    HttpReply reply = httpGet(std::string(managementUrl) + "/api/overview", administrator, std::chrono::seconds(5));
    return reply.answered() && reply.status == 200;
}

std::string uniquePrefix()
{
    std::random_device device;
    char text[32];
    // Each %08x gives exactly eight hex digits, so the text is 23 characters and fits the buffer
    // with its terminator. For example, pid 1234 gives "000004d2".
    std::snprintf(text, sizeof text, "qfe2e_%08x%08x_", static_cast<unsigned>(::getpid()), static_cast<unsigned>(device()));
    return text;
}

bool createQueue(const std::string& name)
{
    HttpCall call;
    call.method = "PUT";
    call.url = queueUrl(name);
    call.credentials = administrator;
    call.body = R"({"durable":false,"auto_delete":false})";
    HttpReply reply = httpCall(call);
    // 201 means the queue was created. 204 means a queue with the same name and arguments already
    // existed.
    return reply.answered() && (reply.status == 201 || reply.status == 204);
}

bool deleteQueue(const std::string& name)
{
    HttpCall call;
    call.method = "DELETE";
    call.url = queueUrl(name);
    call.credentials = administrator;
    HttpReply reply = httpCall(call);
    // A 404 counts as success, so deleting a queue that is already gone (as QueueSet's destructor
    // may do) is not an error.
    return reply.answered() && (reply.status == 204 || reply.status == 404);
}

std::optional<QueueState> queueState(const std::string& name)
{
    // The filtered listing, as the program asks for it: a new queue shows up there only
    // once the broker has published its statistics, later than under its own URL.
    HttpReply reply = httpGet(std::string(managementUrl) + "/api/queues/%2F?page=1&page_size=500&name=" +
                                  percentEncode(name),
                              administrator);
    if (!reply.answered() || reply.status != 200)
        return std::nullopt;
    boost::system::error_code error;
    boost::json::value json = boost::json::parse(reply.body, error);
    const auto* items = !error && json.is_object() ? json.get_object().if_contains("items") : nullptr;
    if (!items || !items->is_array())
        return std::nullopt;
    // The listing can hold other queues besides this one, so each item's name is compared exactly.
    for (const auto& item : items->get_array()) {
        const auto* queue = item.if_object();
        const auto* queueName = queue ? queue->if_contains("name") : nullptr;
        if (!queueName || !queueName->is_string() || queueName->get_string() != name)
            continue;
        QueueState state;
        if (auto* node = queue->if_contains("node"); node && node->is_string())
            state.node = std::string(node->get_string());
        // Only an integer "consumers" counts. Without one, counted stays false and consumers stays
        // 0.
        if (auto* consumers = queue->if_contains("consumers"); consumers && consumers->is_int64()) {
            state.consumers = consumers->get_int64();
            state.counted = true;
        }
        return state;
    }
    return std::nullopt;
}

std::optional<QueueState> waitForConsumers(const std::string& name, long long consumers, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto state = queueState(name);
        // A state is accepted only when the count is present, matches, and the node is known. Even
        // a limit of 0 gets one poll.
        if (state && state->counted && state->consumers == consumers && !state->node.empty())
            return state;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

Consumer::Consumer(const std::string& queue)
{
    try {
        ProcessOptions options;
        options.program = "/usr/bin/amqp-consume";
        // amqp-consume runs "cat" for the messages it receives, which ends up in the Process's
        // captured output. Holding the consumer is what matters here.
        options.args = {"amqp-consume", "--server=127.0.0.1", "--port=" + std::to_string(amqpPort), "-q", queue, "cat"};
        process_ = std::make_unique<Process>(options);
    } catch (...) {
        // A failed start leaves process_ null, so running() returns false and stop() does nothing.
        process_.reset();
    }
}

bool Consumer::running() { return process_ && process_->running(); }

void Consumer::stop()
{
    if (process_) {
        // The wait reaps the child, so the later Process destructor finds nothing running.
        process_->kill(SIGKILL);
        process_->wait(std::chrono::seconds(5));
    }
}

QueueSet::~QueueSet()
{
    // Destroying the Consumers kills their amqp-consume children through the Process destructors,
    // before the queues are deleted.
    consumers_.clear();
    for (auto& queue : queues_)
        deleteQueue(queue.name);
}

bool QueueSet::add(const std::string& name, int consumers)
{
    if (!createQueue(name))
        return false;
    // The queue is recorded before it is checked, so the destructor deletes it even when add()
    // returns false.
    queues_.push_back({name, consumers});
    // The broker drops some characters (line feeds) from names: such a queue is not there.
    if (!queueState(name))
        return false;
    bool started = true;
    for (int i = 0; i < consumers; ++i) {
        consumers_.push_back(std::make_unique<Consumer>(name));
        // Every consumer is started even after one fails. Short-circuiting skips running() for the
        // later ones.
        started = started && consumers_.back()->running();
    }
    return started;
}

bool QueueSet::settled(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto& queue : queues_) {
        // All queues share one deadline. For example, with a 20 s limit and 15 s spent on the
        // first queue, the second queue gets 5 s. A negative remainder is clamped to 0 so every
        // queue is still polled once.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!waitForConsumers(queue.name, queue.consumers, std::max(left, std::chrono::milliseconds(0))))
            return false;
    }
    return true;
}

} // namespace quillfen::test::rabbitmq
