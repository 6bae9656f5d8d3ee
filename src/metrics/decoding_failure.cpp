// Writing the decoding-failure line to standard output.
#include "metrics/decoding_failure.hpp"

#include <cerrno>
#include <unistd.h>

namespace quillfen::metrics {

void reportDecodingFailure()
{
    // One write call, so that lines of concurrent scrapes never interleave; an
    // interrupted call wrote nothing and is repeated.
    while (::write(STDOUT_FILENO, kDecodingFailureLine.data(), kDecodingFailureLine.size()) < 0 && errno == EINTR) {
    }
}

} // namespace quillfen::metrics
