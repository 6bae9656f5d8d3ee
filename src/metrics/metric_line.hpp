// The metric line of one queue record, as the metrics body carries it.
#pragma once

#include "metrics/reply.hpp"

#include <string>
#include <string_view>

namespace quillfen::metrics {

// The line's shape; %s and %d mark where the record's fields go (never passed to printf).
inline constexpr std::string_view kMetricLineFormat =
    "tarnwick_fs_conferences_shared{conference_name=\"%s\", node_name=\"%s\"} %d";

// Renders the whole metric line of `item`, followed by its line feed, into
// `line` (its earlier content is replaced, its capacity reused). Name and Node
// go in with backslash, double quote and line feed escaped as \\, \" and \n,
// the escapes of the exposition format: written raw, a queue name could end
// its label value early or start a line of its own that a scraper would read
// as another sample. Every other byte passes unchanged. Consumers is plain
// decimal.
void renderMetricLine(const QueueItem& item, std::string& line);

} // namespace quillfen::metrics
