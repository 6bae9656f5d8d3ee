// The decoded broker reply: the queues and what each reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::metrics {

// One queue as the broker reports it.
struct QueueItem {
    std::int64_t Consumers = 0;
    std::string Name;
    std::string Node;
};

// The broker's reply to the queue list query.
struct Response {
    std::vector<QueueItem> Items;
};

} // namespace quillfen::metrics
