// The exporter with its broker exchange bounded to one second, for tests of a broker that
// never answers.
#include "metrics/metrics_handler.hpp"
#include "metrics/start_up.hpp"

#include <chrono>

int main(int argc, char** argv)
{
    using namespace quillfen::metrics;
    return runExporter(argc, argv, metricsHandlerWithin(std::chrono::seconds(1)));
}
