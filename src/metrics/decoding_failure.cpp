// Writing the decoding-failure line to standard output.
#include "metrics/decoding_failure.hpp"

#include "log/logger.hpp"

namespace quillfen::metrics {

void reportDecodingFailure()
{
    // Through the log writer thread, as one write of its own: a standard
    // output that nobody reads then holds up that thread, never a scrape.
    log::processLogger().forward(log::standardOutput(), kDecodingFailureLine);
}

} // namespace quillfen::metrics
