// The broker query URL: the queue list of the broker, first page, filtered by the queue name.
#pragma once

#include "cli/options.hpp"

#include <string>

namespace quillfen::metrics {

// The option url, "/api/queues?page=1", "&name=" and the option consumer,
// joined unchanged: nothing is encoded, trimmed or checked. Cannot fail.
std::string makeUri(const cli::Options& options);

} // namespace quillfen::metrics
