// Rendering of a metric line: the format's fixed pieces, escaped label values, the decimal count.
#include "metrics/metric_line.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <limits>

namespace quillfen::metrics {

namespace {

// The format's text before the first conversion, between conversions, and so on.
struct FormatPieces {
    std::string_view beforeName;
    std::string_view beforeNode;
    std::string_view beforeConsumers;
    std::string_view afterConsumers;
};

constexpr FormatPieces splitFormat(std::string_view format)
{
    const std::size_t name = format.find("%s");
    const std::size_t node = format.find("%s", name + 2);
    const std::size_t consumers = format.find("%d", node + 2);
    return {format.substr(0, name), format.substr(name + 2, node - name - 2),
            format.substr(node + 2, consumers - node - 2), format.substr(consumers + 2)};
}

constexpr FormatPieces kPieces = splitFormat(kMetricLineFormat);
static_assert(kPieces.beforeName.size() + kPieces.beforeNode.size() + kPieces.beforeConsumers.size() +
                  kPieces.afterConsumers.size() + 6 == kMetricLineFormat.size(),
              "the metric line format holds exactly two %s and one %d");

// Appends a label value with the exposition format's escapes.
void appendLabelValue(std::string& out, std::string_view value)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' && c != '"' && c != '\n') {
            continue;
        }
        out.append(value.data() + start, i - start);
        out += '\\';
        out += c == '\n' ? 'n' : c;
        start = i + 1;
    }
    out.append(value.data() + start, value.size() - start);
}

} // namespace

void renderMetricLine(const QueueItem& item, std::string& line)
{
    line.clear();
    line.append(kPieces.beforeName);
    appendLabelValue(line, item.Name);
    line.append(kPieces.beforeNode);
    appendLabelValue(line, item.Node);
    line.append(kPieces.beforeConsumers);
    std::array<char, std::numeric_limits<std::int64_t>::digits10 + 2> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), item.Consumers);
    line.append(digits.data(), written.ptr);
    line.append(kPieces.afterConsumers);
    line += '\n';
}

} // namespace quillfen::metrics
