// Entry point: options, routes, serve, log the serving failure, exit 1.
#include "metrics/metrics_handler.hpp"
#include "metrics/start_up.hpp"

int main(int argc, char** argv)
{
    return quillfen::metrics::runExporter(argc, argv, quillfen::metrics::metricsHandler);
}
