// Decoding and rendering a real 100-queue broker reply, against a validation-only parse of the same bytes.
#include <boost/json/src.hpp>

#include "json_validation.hpp"
#include "metrics/json.hpp"
#include "metrics/metric_line.hpp"
#include "metrics/reply.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string& reply()
{
    // The lambda runs once, on the first call, and both benchmarks share the result; an unreadable
    // or empty fixture ends the program with status 1 before anything is timed.
    static const std::string text = [] {
        // QUILLFEN_SOURCE_DIR comes from the build as a macro.
        const std::string path = std::string(QUILLFEN_SOURCE_DIR) + "/bench/fixtures/rabbitmq-3.10.8-page1-100-queues.json";
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in || bytes.str().empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::exit(1);
        }
        return bytes.str();
    }();
    return text;
}

// These names register the benchmarks and are the keys main looks up in the reporter, so both uses
// must stay the same.
constexpr const char* kOurs = "DecodeAndRender";
constexpr const char* kReference = "ReferenceValidateOnly";

// What a scrape does with the body: decode into a new Response, render every line, append it.
void DecodeAndRender(benchmark::State& state)
{
    const std::string& body = reply();
    std::string metrics;
    std::string line;
    // metrics and line live outside the loop so their capacity is reused, while each iteration
    // decodes into a new Response as a scrape does.
    for (auto _ : state) {
        quillfen::metrics::Response response;
        const bool decoded = quillfen::metrics::decodeResponse(body, response).has_value();
        benchmark::DoNotOptimize(decoded);
        metrics.clear();
        for (const auto& item : response.Items) {
            quillfen::metrics::renderMetricLine(item, line);
            metrics += line;
        }
        benchmark::DoNotOptimize(metrics.data());
        // The check comes after the timed work; it stops the run with an error, which the reporter
        // then leaves out of the ratio.
        if (response.Items.size() != 100 || !decoded) {
            state.SkipWithError("the fixture did not decode into 100 queues");
            break;
        }
    }
    // Bytes per iteration times iterations becomes the bytes_per_second counter that RatioReporter
    // reads.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// Boost.JSON's parser with a handler that keeps nothing: syntax validation only.
void ReferenceValidateOnly(benchmark::State& state)
{
    const std::string& body = reply();
    // It uses the same nesting limit as the decoder, so both sides refuse the same depths.
    quillfen::reference::JsonValidator validator(quillfen::metrics::json::kMaxNesting);
    for (auto _ : state) {
        const bool ok = validator.accepts(body);
        benchmark::DoNotOptimize(ok);
        if (!ok) {
            state.SkipWithError("the reference parser refused the fixture");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

BENCHMARK(DecodeAndRender)->Name(kOurs);
BENCHMARK(ReferenceValidateOnly)->Name(kReference);

// Prints as usual and keeps each benchmark's throughput for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || rate == run.counters.end()) {
                continue;
            }
            // The median of repeated runs when there is one, else the single run.
            const std::string& name = run.run_name.function_name;
            // A median is taken first and its name is noted, so no later iteration run of the same
            // benchmark can overwrite it.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                bytesPerSecond[name] = rate->second.value;
                fromMedian.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !fromMedian.contains(name)) {
                bytesPerSecond[name] = rate->second.value;
            }
        }
    }
    // Throughput per benchmark function name, in bytes per second.
    std::map<std::string, double> bytesPerSecond;
    std::set<std::string> fromMedian;
};

} // namespace

int main(int argc, char** argv)
{
    // Without arguments: interleaved repetitions, so that a busy machine disturbs both sides alike.
    std::vector<char*> arguments(argv, argv + argc);
    // These are writable arrays because benchmark::Initialize takes argv as char**.
    char repetitions[] = "--benchmark_repetitions=15";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    // Any argument at all turns the defaults off; the given ones pass through as they are.
    if (argc == 1) {
        arguments.insert(arguments.end(), {repetitions, interleaving, aggregatesOnly});
    }
    // argc and argv are replaced so that Initialize sees the added flags; it removes the flags it
    // recognizes, and ReportUnrecognizedArguments then fails on any that are left.
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.bytesPerSecond.find(kOurs);
    const auto reference = reporter.bytesPerSecond.find(kReference);
    // The ratio line appears only when both benchmarks reported a throughput: a filtered or failed
    // benchmark leaves it out.
    if (ours != reporter.bytesPerSecond.end() && reference != reporter.bytesPerSecond.end()) {
        std::printf("reply of %zu bytes (medians): decode+render %.1f MB/s, validation-only reference %.1f MB/s, ratio %.2f "
                    "(goal >= 1.00)\n",
                    reply().size(), ours->second / 1e6, reference->second / 1e6, ours->second / reference->second);
    }
    return 0;
}
