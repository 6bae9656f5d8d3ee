// The JSON scanner's string readers, which look at sixteen bytes at a time: every byte that ends
// a plain run, at every position of strings on either side of a block's end.
#include "metrics/json.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

namespace json = quillfen::metrics::json;

struct StopByte {
    std::string bytes;   // as they stand in the string
    bool wellFormed;     // whether the string stays valid JSON
    std::string decoded; // what they decode to
    bool plainAscii;     // whether a plain-ASCII reader may pass them in one step
};

TEST(JsonStrings, EveryStopIsFoundAtEveryPosition)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const StopByte stops[] = {
        {"", true, "", true},
        {"\\n", true, "\n", false},
        {"\\\"", true, "\"", false},
        {"\\u00e9", true, "\xC3\xA9", false},
        {"\x01", false, "", false},
        {"\x1F", false, "", false},
        {"\xC3\xA9", true, "\xC3\xA9", false},
        {"\xFF", true, fffd, false},
        {"\x7F", true, "\x7F", true},
        {":", true, ":", true},
    };
    // Right after the closing quote: the end of the text, a colon at the end, a colon with
    // more after it, and blanks before the colon.
    const std::string tails[] = {"", ":", ":0123456789abcdef0123", " :0123456789abcdef0123"};
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const StopByte& stop : stops) {
                for (const std::string& tail : tails) {
                    const std::string before(at, 'a');
                    const std::string after(length - at, 'b');
                    const std::string body = "\"" + before + stop.bytes + after + "\"" + tail;
                    const char* const end = body.data() + body.size();
                    const char* const closed = end - tail.size();
                    SCOPED_TRACE(testing::PrintToString(body));

                    const char* p = body.data() + 1;
                    ASSERT_EQ(json::skipStringRest(p, end), stop.wellFormed);
                    if (stop.wellFormed) {
                        ASSERT_EQ(p, closed);
                    }

                    std::string text = "kept";
                    const char* decodedEnd = json::decodeStringRest(body.data() + 1, end, text);
                    ASSERT_EQ(decodedEnd != nullptr, stop.wellFormed);
                    if (stop.wellFormed) {
                        ASSERT_EQ(decodedEnd, closed);
                        ASSERT_EQ(text, "kept" + before + stop.decoded + after);
                    }

                    // One step or none: when it takes the key, all of it and its colon.
                    p = body.data() + 1;
                    std::size_t keyLength = 0;
                    const bool taken = json::skipPlainString<true, true>(p, end, keyLength);
                    if (taken) {
                        ASSERT_TRUE(stop.plainAscii && tail.starts_with(":"));
                        ASSERT_EQ(keyLength, before.size() + stop.bytes.size() + after.size());
                        ASSERT_EQ(p, closed + 1);
                    } else {
                        ASSERT_EQ(p, body.data() + 1);
                    }
#if defined(__SSE2__)
                    // Where sixteen bytes can be read around the closing quote, the usual key
                    // is taken in one step.
                    if (stop.plainAscii && tail.size() > 16 && tail.starts_with(":")) {
                        ASSERT_TRUE(taken);
                    }
#endif
                }
            }
        }
    }
}

} // namespace
