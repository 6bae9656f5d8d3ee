// Writes the decoding-failure line as a scrape would, then exits; tests read its standard output.
#include "metrics/decoding_failure.hpp"

int main()
{
    quillfen::metrics::reportDecodingFailure();
    return 0;
}
