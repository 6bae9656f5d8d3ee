// The accept loop's back-off and how its log line writes the pause.
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quillfen::http;

// Starting from zero, the first delay is 5ms and each later call doubles it. After 640ms the
// doubled 1280ms is clamped to 1s, and it stays there. Below a second durationText writes "Nms";
// otherwise it writes seconds, with a decimal part when needed.
TEST(AcceptDelay, DoublesFrom5msTo1sWrittenAsDurations)
{
    std::vector<std::string> written;
    std::chrono::milliseconds delay{0};
    for (int i = 0; i < 11; ++i) {
        delay = nextAcceptDelay(delay);
        written.push_back(durationText(delay));
    }
    EXPECT_EQ(written, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms",
                                                 "1s", "1s", "1s"}));
    EXPECT_EQ(durationText(std::chrono::milliseconds(0)), "0s");
    EXPECT_EQ(durationText(std::chrono::milliseconds(1500)), "1.5s");
}

} // namespace
