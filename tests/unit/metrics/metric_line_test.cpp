// Metric lines: exact bytes for each kind of record.
#include "metrics/metric_line.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using namespace std::string_literals;

using quillfen::metrics::QueueItem;
using quillfen::metrics::renderMetricLine;

// Lines take the form name{conference_name="…", node_name="…"} value\n. The cases cover both int64
// extremes and empty labels. Carriage return, tab, control bytes, DEL, an embedded NUL, per-cent
// sequences and UTF-8 pass as raw bytes.
TEST(MetricLine, RendersTheWholeLineWithItsLineFeed)
{
    struct Case {
        QueueItem item;
        std::string line;
    };
    // The last case uses the ""s literal so that the NUL inside the expected text stays part of
    // the string instead of ending it.
    const Case cases[] = {
        {{2, "q1", "h1"}, "tarnwick_fs_conferences_shared{conference_name=\"q1\", node_name=\"h1\"} 2\n"},
        {{0, "", ""}, "tarnwick_fs_conferences_shared{conference_name=\"\", node_name=\"\"} 0\n"},
        {{-5, "q", "n"}, "tarnwick_fs_conferences_shared{conference_name=\"q\", node_name=\"n\"} -5\n"},
        {{std::numeric_limits<std::int64_t>::min(), "q", "n"},
         "tarnwick_fs_conferences_shared{conference_name=\"q\", node_name=\"n\"} -9223372036854775808\n"},
        {{std::numeric_limits<std::int64_t>::max(), "q", "n"},
         "tarnwick_fs_conferences_shared{conference_name=\"q\", node_name=\"n\"} 9223372036854775807\n"},
        // Backslash, quotation mark and line feed are escaped; nothing else is.
        {{1, "a\\b\"c\nd", "\"\n\\"},
         "tarnwick_fs_conferences_shared{conference_name=\"a\\\\b\\\"c\\nd\", node_name=\"\\\"\\n\\\\\"} 1\n"},
        {{1, "%s %d %v %%", "\r\t\x01\x7F"},
         "tarnwick_fs_conferences_shared{conference_name=\"%s %d %v %%\", node_name=\"\r\t\x01\x7F\"} 1\n"},
        {{1, std::string("a\0b", 3), "\xC3\xA9\xEF\xBF\xBD"},
         "tarnwick_fs_conferences_shared{conference_name=\"a\0b\", node_name=\"\xC3\xA9\xEF\xBF\xBD\"} 1\n"s},
    };
    // The buffer is reused across every case. Each expected line, starting from 300 bytes of 'x',
    // shows that renderMetricLine replaces the whole content.
    std::string line = std::string(300, 'x'); // earlier content is replaced
    for (const Case& c : cases) {
        renderMetricLine(c.item, line);
        EXPECT_EQ(line, c.line);
    }
}

} // namespace
