// Rendering of a metric line: the format's fixed text, escaped label values, the decimal count.
#include "metrics/metric_line.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillfen::metrics {

namespace {

// The format's text before the first conversion, between conversions, and so on.
struct FormatSegments {
    std::string_view beforeName;
    std::string_view beforeNode;
    std::string_view beforeConsumers;
    std::string_view afterConsumers;
};

constexpr FormatSegments splitFormat(std::string_view format)
{
    const std::size_t name = format.find("%s");
    const std::size_t node = format.find("%s", name + 2);
    const std::size_t consumers = format.find("%d", node + 2);
    return {format.substr(0, name), format.substr(name + 2, node - name - 2),
            format.substr(node + 2, consumers - node - 2), format.substr(consumers + 2)};
}

constexpr FormatSegments kSegments = splitFormat(kMetricLineFormat);
static_assert(kSegments.beforeName.size() + kSegments.beforeNode.size() + kSegments.beforeConsumers.size() +
                  kSegments.afterConsumers.size() + 6 == kMetricLineFormat.size(),
              "the metric line format holds exactly two %s and one %d");

bool needsEscape(char c) { return c == '\\' || c == '"' || c == '\n'; }

// The first byte from p on that needs an escape in a label value; `end` if none.
const char* findEscaped(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, quote)), _mm_cmpeq_epi8(bytes, lineFeed)));
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p != end && !needsEscape(*p)) {
        ++p;
    }
    return p;
}

// Appends a label value with the exposition format's escapes: \\, \" and \n.
void appendLabelValue(std::string& out, std::string_view value)
{
    const char* p = value.data();
    const char* const end = p + value.size();
    for (;;) {
        const char* stop = findEscaped(p, end);
        out.append(p, stop);
        if (stop == end) {
            return;
        }
        out += '\\';
        out += *stop == '\n' ? 'n' : *stop;
        p = stop + 1;
    }
}

} // namespace

void renderMetricLine(const QueueItem& item, std::string& line)
{
    line.clear();
    line.append(kSegments.beforeName);
    appendLabelValue(line, item.Name);
    line.append(kSegments.beforeNode);
    appendLabelValue(line, item.Node);
    line.append(kSegments.beforeConsumers);
    std::array<char, std::numeric_limits<std::int64_t>::digits10 + 2> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), item.Consumers);
    line.append(digits.data(), written.ptr);
    line.append(kSegments.afterConsumers);
    line += '\n';
}

} // namespace quillfen::metrics
