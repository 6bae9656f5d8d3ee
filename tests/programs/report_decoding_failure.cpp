// Writes the decoding-failure line as a scrape would, then exits; tests read its standard output.
#include "log/logger.hpp"
#include "metrics/reply.hpp"

int main()
{
    quillfen::metrics::reportDecodingFailure();
    quillfen::log::drainBeforeExit();
    return 0;
}
