// What decoding a hostile reply allocates: nothing more once the outcome is a failure, and never
// more than the record limit needs. Allocations are counted by replacing the global operator new.
#include "metrics/reply.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

namespace {

// Counted on the thread that is between start() and the end of the measurement only.
thread_local bool counting = false;
thread_local std::size_t live = 0;
thread_local std::size_t peak = 0;

// The most heap memory that `run` held at once.
template <typename Run>
std::size_t peakAllocation(Run run)
{
    live = 0;
    peak = 0;
    counting = true;
    run();
    counting = false;
    return peak;
}

} // namespace

void* operator new(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    if (counting) {
        live += ::malloc_usable_size(p);
        peak = std::max(peak, live);
    }
    return p;
}

void operator delete(void* p) noexcept
{
    if (p != nullptr && counting) {
        live -= std::min(live, ::malloc_usable_size(p));
    }
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using quillfen::metrics::AfterMismatch;
using quillfen::metrics::decodeResponse;
using quillfen::metrics::Error;
using quillfen::metrics::kMaxQueueRecords;
using quillfen::metrics::QueueItem;
using quillfen::metrics::Response;

constexpr std::size_t kMiB = 1024 * 1024;
// The decoder's own bookkeeping: far below any of the bodies here.
constexpr std::size_t kSmall = 64 * 1024;

std::string repeatedElements(const std::string& element, std::size_t count)
{
    std::string text;
    text.reserve((element.size() + 1) * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : ",") + element;
    }
    return text;
}

TEST(ReplyDecoderMemory, NothingIsBuiltOnceAMismatchHasFailedTheReply)
{
    const std::string longText(kMiB, 'a');
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"an items array of zeros", R"({"items":[)" + repeatedElements("0", kMiB / 2) + "]}"},
        {"a long name and node after the mismatch",
         R"({"items":[0,{"name":")" + longText + R"(","node":")" + longText + R"("}]})"},
        {"a long name in the record with the mismatch",
         R"({"items":[{"consumers":"2","name":")" + longText + R"("}]})"},
        {"a long key that needs decoding, in the record with the mismatch",
         R"({"items":[{"name":5,"\u0041)" + longText + R"(":1}]})"},
        {"a long key that needs decoding, in the reply with the mismatch",
         R"({"items":5,"\u0069)" + longText + R"(":1})"},
        {"records after a mismatched items member",
         R"({"items":5,"items":[)" + repeatedElements(R"({"name":"q"})", 50000) + "]}"},
    };
    for (const Case& c : cases) {
        Response reply;
        std::error_code outcome;
        const std::size_t held = peakAllocation([&] {
            outcome = decodeResponse(c.body, reply, {.afterMismatch = AfterMismatch::keepNothing}).error().code;
        });
        EXPECT_EQ(outcome, Error::mismatched) << c.what;
        EXPECT_LT(held, kSmall) << c.what;
    }
}

TEST(ReplyDecoderMemory, RecordsNeverOutgrowTheLimit)
{
    // Twice the limit in records, each "{}": the records that a decoding holds
    // at once stay within what the limit needs (the old block and the new one
    // while the list grows), and nothing is built beyond it.
    const std::string body = R"({"items":[)" + repeatedElements("{}", 2 * kMaxQueueRecords) + "]}";
    for (const AfterMismatch after : {AfterMismatch::keepDecoding, AfterMismatch::keepNothing}) {
        Response reply;
        std::error_code outcome;
        const std::size_t held =
            peakAllocation([&] { outcome = decodeResponse(body, reply, {.afterMismatch = after}).error().code; });
        EXPECT_EQ(outcome, Error::tooManyRecords);
        EXPECT_LE(held, 2 * kMaxQueueRecords * sizeof(QueueItem));
    }

    const std::string longName(kMiB, 'a');
    const std::string overTheLimit = R"({"items":[{},{},{"name":")" + longName + R"("}]})";
    Response reply;
    std::error_code outcome;
    const std::size_t held =
        peakAllocation([&] { outcome = decodeResponse(overTheLimit, reply, {.maxRecords = 2}).error().code; });
    EXPECT_EQ(outcome, Error::tooManyRecords);
    EXPECT_LT(held, kSmall);
}

} // namespace
