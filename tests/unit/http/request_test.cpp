// Reading requests: heads (results, refusals, the size limit, independence from how bytes arrive) and targets.
#include "http/request.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Bytes asked of operator new on this thread while an AllocationCount is alive.
thread_local std::size_t* allocationTally = nullptr;

// While one of these is alive, allocationTally points at its bytes, so every operator new on this
// thread adds to it. The destructor clears the pointer, so a second live counter on the same
// thread would take over counting and stop it for both when it dies. The tests also clear the
// pointer by hand, so that allocations made by the assertions themselves are not counted.
struct AllocationCount {
    std::size_t bytes = 0;
    AllocationCount() { allocationTally = &bytes; }
    ~AllocationCount() { allocationTally = nullptr; }
};

} // namespace

// operator new and delete of this test program count what the reader
// allocates. GCC 12 takes an inlined new of the library, freed here, for a
// mismatched pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Adds the requested size before allocating, so a request that then fails is still counted. Size
// zero is mapped to one byte so each call returns a distinct non-null pointer. As the standard
// requires, a failed allocation throws bad_alloc.
void* operator new(std::size_t size)
{
    if (allocationTally)
        *allocationTally += size;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Pairs with the malloc in operator new above.
void operator delete(void* p) noexcept
{
    std::free(p);
}

// The sized form ignores the size and frees the same way.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace quillfen::http;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Gathers what one reading produced, so readings of the same bytes with different splits can be
// compared.
struct Outcome {
    RequestHeadReader::Status status = RequestHeadReader::Status::needMore;
    Refusal refusal = Refusal::badRequest;
    std::size_t headLength = 0;
    RequestHead head;
    Fields fields; // of a complete head
};

// Walks the head with HeaderFields until next() yields nothing, and stores each name and value as
// owned strings so they outlive the walk.
Fields fieldsOf(std::string_view head)
{
    Fields out;
    HeaderFields walk(head);
    while (auto field = walk.next())
        out.emplace_back(field->name, field->value);
    return out;
}

// Feeds the bytes as they would pile up on a connection, split at the given offsets.
Outcome readSplit(const std::string& bytes, const std::vector<std::size_t>& cuts)
{
    RequestHeadReader reader;
    Outcome out;
    out.status = RequestHeadReader::Status::needMore;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (std::size_t end : ends) {
        out.status = reader.examine(std::string_view(bytes).substr(0, end));
        if (out.status != RequestHeadReader::Status::needMore)
            break;
    }
    out.refusal = reader.refusal();
    out.headLength = reader.headLength();
    out.head = reader.head();
    // Fields are read only from a complete head, and only up to headLength, so body bytes after
    // the blank line are left out.
    if (out.status == RequestHeadReader::Status::complete)
        out.fields = fieldsOf(std::string_view(bytes).substr(0, out.headLength));
    return out;
}

// Compares only what the status makes meaningful: the refusal when refused, nothing more when
// needMore, and every request part and head flag when complete.
bool sameOutcome(const Outcome& a, const Outcome& b)
{
    if (a.status != b.status)
        return false;
    if (a.status == RequestHeadReader::Status::refused)
        return a.refusal == b.refusal;
    if (a.status == RequestHeadReader::Status::needMore)
        return true;
    const Request& x = a.head.request;
    const Request& y = b.head.request;
    return a.headLength == b.headLength && x.method == y.method && x.target == y.target && x.path == y.path &&
           x.rawQuery == y.rawQuery && x.versionMinor == y.versionMinor && a.fields == b.fields &&
           a.head.framing == b.head.framing && a.head.contentLength == b.head.contentLength &&
           a.head.close == b.head.close && a.head.wants10KeepAlive == b.head.wants10KeepAlive &&
           a.head.expectation == b.head.expectation;
}

// Later tests pick these by index. [0] is complete and has a folded field and a body. [1] is
// HTTP/1.0 with bare LF endings. [2] is chunked and asks for 100-continue. [3]–[7] are refused.
// [8] has no blank line and so stays needMore.
const std::string sampleInputs[] = {
    "GET /a%20b/c?x=1;y HTTP/1.1\r\nHost: example\r\nX-Folded: one\r\n two\r\nConnection: close\r\n\r\nbody",
    "POST http://h:1/p HTTP/1.0\nConnection: keep-alive\nContent-Length: 12\n\n",
    "PUT / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n",
    "GET / HTTP/1.1\r\nHost: x\r\nBad Name: y\r\n\r\n",
    "GET / HTTP/1.1\r\nHost: x\r\nNoColon\r\nMore: y\r\n\r\n",
    "GET / HTTP/2.0\r\nHost: x\r\n\r\n",
    "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
    "BAD LINE\r\n",
    "GET / HTTP/1.1\r\nHost: x\r\n",
};

TEST(RequestHeadReader, SameAnswerAtEverySplitAndByteByByte)
{
    for (const auto& input : sampleInputs) {
        Outcome whole = readSplit(input, {});
        // Cut 0 feeds an empty prefix first, and a cut at the size feeds the whole input twice.
        // Both must still agree with a single whole read.
        for (std::size_t cut = 0; cut <= input.size(); ++cut)
            EXPECT_TRUE(sameOutcome(readSplit(input, {cut}), whole)) << input << " cut at " << cut;
        // Cuts at every byte, so each examine sees exactly one more byte than the last.
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < input.size(); ++i)
            everyByte.push_back(i);
        EXPECT_TRUE(sameOutcome(readSplit(input, everyByte), whole)) << input;
    }
}

TEST(RequestHeadReader, MutatedInputsGiveTheSameAnswerWhenSplit)
{
    // A fixed seed makes the 3000 mutated inputs the same on every run.
    std::mt19937 random(20261214);
    const char alphabet[] = " :\r\n\t/?%*aZ09-\x01\x7f\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string input = sampleInputs[random() % std::size(sampleInputs)];
        for (int flips = 1 + random() % 3; flips > 0; --flips)
            input[random() % input.size()] = alphabet[random() % (sizeof alphabet - 1)];
        Outcome whole = readSplit(input, {});
        // Two cuts, each anywhere from 0 to the size, sorted so the prefixes grow. They may be
        // equal.
        std::size_t a = random() % (input.size() + 1);
        std::size_t b = random() % (input.size() + 1);
        EXPECT_TRUE(sameOutcome(readSplit(input, {std::min(a, b), std::max(a, b)}), whole)) << input;
    }
}

TEST(RequestHeadReader, ReadsTheHead)
{
    Outcome out = readSplit(sampleInputs[0], {});
    ASSERT_EQ(out.status, RequestHeadReader::Status::complete);
    // The head ends after the blank line, so the trailing 4-byte "body" is excluded.
    EXPECT_EQ(out.headLength, sampleInputs[0].size() - 4);
    const Request& r = out.head.request;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/a%20b/c?x=1;y");
    EXPECT_EQ(r.path, "/a b/c");
    EXPECT_EQ(r.rawQuery, "x=1;y");
    EXPECT_EQ(r.versionMinor, 1);
    // Host, X-Folded and Connection. The folded value is joined with one space.
    ASSERT_EQ(out.fields.size(), 3u);
    EXPECT_EQ(out.fields[1].second, "one two");
    EXPECT_TRUE(out.head.close);

    Outcome old = readSplit(sampleInputs[1], {});
    ASSERT_EQ(old.status, RequestHeadReader::Status::complete);
    EXPECT_EQ(old.head.request.path, "/p");
    EXPECT_EQ(old.head.framing, BodyFraming::length);
    EXPECT_EQ(old.head.contentLength, 12u);
    // Under HTTP/1.0, "keep-alive" sets wants10KeepAlive and leaves close false.
    EXPECT_FALSE(old.head.close);
    EXPECT_TRUE(old.head.wants10KeepAlive);

    Outcome chunked = readSplit(sampleInputs[2], {});
    EXPECT_EQ(chunked.head.framing, BodyFraming::chunked);
    EXPECT_EQ(chunked.head.expectation, Expectation::continue100);
}

TEST(RequestHeadReader, Refusals)
{
    const std::pair<std::string, Refusal> cases[] = {
        {sampleInputs[3], Refusal::invalidHeaderName},
        {sampleInputs[4], Refusal::badRequest},
        {sampleInputs[5], Refusal::unsupportedVersion},
        {sampleInputs[6], Refusal::unsupportedTransferEncoding},
        {sampleInputs[7], Refusal::badRequest},
        {"GET / HTTP/1.1\r\n\r\n", Refusal::missingHost},
        {"GET / HTTP/1.1\r\nHost: a@b\r\n\r\n", Refusal::malformedHost},
        {"GET / HTTP/1.1\r\nHost: x\r\nA: \x7f\r\n\r\n", Refusal::invalidHeaderValue},
        // Framing is judged before the version, the version before the Host.
        {"GET / HTTP/3.0\r\nTransfer-Encoding: x\r\n\r\n", Refusal::unsupportedTransferEncoding},
        {"GET / HTTP/3.0\r\n\r\n", Refusal::unsupportedVersion},
    };
    for (const auto& [input, refusal] : cases) {
        Outcome out = readSplit(input, {});
        ASSERT_EQ(out.status, RequestHeadReader::Status::refused) << input;
        EXPECT_EQ(out.refusal, refusal) << input;
    }
}

// A field's value is judged once its folded lines are joined (blanks around
// each piece dropped, pieces joined by one space), and fields are judged in
// the order of the named checks whatever their order in the head.
TEST(RequestHeadReader, FieldsAreJudgedWholeAndInOrder)
{
    using Status = RequestHeadReader::Status;
    // Members left unset mean no framing, zero length, no close, no keep-alive, no expectation,
    // and badRequest for refusals.
    struct Case {
        std::string input;
        Status status;
        Refusal refusal = Refusal::badRequest;
        BodyFraming framing = BodyFraming::none;
        std::uint64_t length = 0;
        bool close = false;
        bool wants10KeepAlive = false;
        Expectation expectation = Expectation::none;
    };
    const std::string start = "GET / HTTP/1.1\r\nHost: x\r\n";
    // With chunked framing, a bad Content-Length is ignored under 1.1, but under 1.0 the same pair
    // is refused. A Host folded into "a b" is malformed, while an empty one folded into "x"
    // passes. Equal duplicate lengths pass, while "1" and "01" are refused. A close token in any
    // Connection header sets close, but "clo" folded with "se" does not. Under 1.0 a keep-alive in
    // a second Connection header does not count. An earlier bad value beats a later bad name, and
    // the Host checks beat a bad name.
    const Case cases[] = {
        {start + "Transfer-Encoding:\r\n chunked\r\n\r\n", Status::complete, {}, BodyFraming::chunked},
        {start + "Transfer-Encoding: chunked\r\n gzip\r\n\r\n", Status::refused, Refusal::unsupportedTransferEncoding},
        {start + "Transfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", Status::complete, {},
         BodyFraming::chunked},
        {"GET / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", Status::refused},
        {"GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", Status::refused, Refusal::malformedHost},
        {"GET / HTTP/1.1\r\nHost:\r\n x\r\n\r\n", Status::complete},
        {"GET / HTTP/1.1\r\nHost: a b\r\nHost: c\r\n\r\n", Status::complete}, // only a lone Host is judged
        {start + "Content-Length: 1\r\n 2\r\n\r\n", Status::refused},
        {start + "Content-Length: 12\r\nContent-Length:\r\n\t12 \r\n\r\n", Status::complete, {}, BodyFraming::length,
         12},
        {start + "Content-Length: 1\r\nContent-Length: 01\r\n\r\n", Status::refused},
        {start + "Connection: keep-alive,\r\n close\r\n\r\n", Status::complete, {}, {}, 0, true},
        {start + "Connection: clo\r\n se\r\n\r\n", Status::complete, {}, {}, 0, false},
        {start + "Connection: x\r\nConnection: close\r\n\r\n", Status::complete, {}, {}, 0, true},
        {"GET / HTTP/1.0\r\nConnection:\r\n\tkeep-alive\r\n\r\n", Status::complete, {}, {}, 0, false, true},
        {"GET / HTTP/1.0\r\nConnection: x\r\nConnection: keep-alive\r\n\r\n", Status::complete, {}, {}, 0, false,
         false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", Status::complete, {}, {}, 0, true, true},
        {start + "X-A: a\r\n \x01\r\n\r\n", Status::refused, Refusal::invalidHeaderValue},
        {start + "X-A: v\r\r\n\r\n", Status::complete},
        {start + "Bad Name: \x01\r\n\r\n", Status::refused, Refusal::invalidHeaderName},
        {start + "X: \x01\r\nBad Name: v\r\n\r\n", Status::refused, Refusal::invalidHeaderValue},
        {"GET / HTTP/1.1\r\nBad Name: v\r\n\r\n", Status::refused, Refusal::missingHost},
        {"GET / HTTP/1.1\r\nHost: a b\r\nBad Name: v\r\n\r\n", Status::refused, Refusal::malformedHost},
        {"PRI * HTTP/2.0\r\nBad Name: v\r\nTransfer-Encoding: x\r\n\r\n", Status::complete, {}, {}, 0, true},
        // Only the first Expect header counts; an empty one asks for nothing.
        {start + "Expect:\r\n 100-continue\r\n\r\n", Status::complete, {}, {}, 0, false, false,
         Expectation::continue100},
        {start + "Expect: x, 100-Continue\r\nExpect: y\r\n\r\n", Status::complete, {}, {}, 0, false, false,
         Expectation::continue100},
        {start + "Expect: 100-continue-x\r\n\r\n", Status::complete, {}, {}, 0, false, false, Expectation::other},
        {start + "Expect:\r\nExpect: y\r\n\r\n", Status::complete},
    };
    for (const auto& c : cases) {
        Outcome whole = readSplit(c.input, {});
        ASSERT_EQ(whole.status, c.status) << c.input;
        if (c.status == Status::refused) {
            EXPECT_EQ(whole.refusal, c.refusal) << c.input;
            continue;
        }
        EXPECT_EQ(whole.head.framing, c.framing) << c.input;
        EXPECT_EQ(whole.head.contentLength, c.length) << c.input;
        EXPECT_EQ(whole.head.close, c.close) << c.input;
        EXPECT_EQ(whole.head.wants10KeepAlive, c.wants10KeepAlive) << c.input;
        EXPECT_EQ(whole.head.expectation, c.expectation) << c.input;
    }
}

TEST(RequestHeadReader, LimitCountsTheWholeHead)
{
    // headOf(n) builds a head of exactly n bytes, blank line included. It needs n larger than its
    // start plus 4.
    const std::size_t limit = RequestHeadReader::maxHeadBytes;
    auto headOf = [](std::size_t length) {
        std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX: ";
        return start + std::string(length - start.size() - 4, 'f') + "\r\n\r\n";
    };
    EXPECT_EQ(readSplit(headOf(limit), {}).status, RequestHeadReader::Status::complete);
    Outcome over = readSplit(headOf(limit + 1), {});
    ASSERT_EQ(over.status, RequestHeadReader::Status::refused);
    EXPECT_EQ(over.refusal, Refusal::headTooLarge);
    // An unfinished line is refused as soon as the limit is reached, not before.
    std::string endless = "GET / HTTP/1.1\r\nX: " + std::string(limit, 'e');
    EXPECT_EQ(readSplit(endless.substr(0, limit - 1), {}).status, RequestHeadReader::Status::needMore);
    EXPECT_EQ(readSplit(endless.substr(0, limit), {}).refusal, Refusal::headTooLarge);
}

// An unfinished head costs the reader nothing per line, whatever the lines
// are like: it is fed as a connection feeds it, 4 KiB more each time, and
// allocates next to nothing until the head ends. Ending a head of short
// fields allocates no more than the request line needs.
TEST(RequestHeadReader, KeepsNothingPerLine)
{
    // fieldsJoined marks the folded case, whose finishing allocations are not bounded because
    // joining folded lines builds a new value.
    struct Case {
        std::string start;
        std::string line;
        bool fieldsJoined;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n", ":\n", false},
        {"GET / HTTP/1.1\r\n", "a:b\r\n", false},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Folded: a\r\n", " b\r\n", true},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Long: ", "v", false},
    };
    for (const auto& c : cases) {
        std::string bytes = c.start;
        // Over a megabyte of lines, so storing anything per line would pass the 4096-byte bound
        // many times over.
        while (bytes.size() < 1000000)
            bytes += c.line;
        const std::string_view received = bytes;
        RequestHeadReader reader;
        auto status = RequestHeadReader::Status::needMore;
        AllocationCount reading;
        // The last end may pass the buffer's size. substr from 0 then simply takes everything.
        for (std::size_t end = 4096; end < bytes.size() + 4096; end += 4096)
            status = reader.examine(received.substr(0, end));
        // Cleared before the assertions, because the counter's destructor runs only at the end of
        // the loop body.
        allocationTally = nullptr;
        EXPECT_EQ(status, RequestHeadReader::Status::needMore) << c.line;
        EXPECT_LT(reading.bytes, 4096u) << c.line;

        // Ends the head. Some cases, such as those without Host, then end refused rather than
        // complete, so the check is only that the answer is no longer needMore.
        bytes += "\r\n\r\n";
        AllocationCount finishing;
        status = reader.examine(bytes);
        allocationTally = nullptr;
        EXPECT_NE(status, RequestHeadReader::Status::needMore) << c.line;
        if (!c.fieldsJoined) {
            EXPECT_LT(finishing.bytes, 4096u) << c.line;
        }
    }
}

TEST(RequestTarget, Forms)
{
    struct Case {
        std::string method;
        std::string target;
        bool ok;
        std::string path;
        std::string query;
    };
    // Origin targets split at the first '?' and have their path percent-decoded. Absolute targets
    // drop the scheme and host, so "%2F" decodes to "/". A host:port form gives an empty path for
    // GET as well as CONNECT, and "*" is kept as the path. Bad escapes, DEL, a bare word, an empty
    // target, an unclosed bracket and a non-numeric port are all rejected.
    const Case cases[] = {
        {"GET", "/a?b", true, "/a", "b"},
        {"GET", "/a?", true, "/a", ""},
        {"GET", "//x/y", true, "//x/y", ""},
        {"GET", "*", true, "*", ""},
        {"GET", "http://h:80/p%2Fq?r", true, "/p/q", "r"},
        {"GET", "http://h", true, "", ""},
        {"GET", "mailto:x", true, "", ""},
        {"CONNECT", "h:443", true, "", ""},
        {"CONNECT", "/p", true, "/p", ""},
        {"GET", "h:443", true, "", ""},
        {"GET", "foo", false, "", ""},
        {"GET", "", false, "", ""},
        {"GET", "/%", false, "", ""},
        {"GET", "/%g0", false, "", ""},
        {"GET", "http://[::1/", false, "", ""},
        {"GET", "http://h:x/", false, "", ""},
        {"GET", "/a\x7f", false, "", ""},
        {"GET", "1http://h/", false, "", ""},
    };
    for (const auto& c : cases) {
        auto target = parseRequestTarget(c.method, c.target);
        ASSERT_EQ(target.has_value(), c.ok) << c.target;
        if (target) {
            EXPECT_EQ(target->path, c.path) << c.target;
            EXPECT_EQ(target->rawQuery, c.query) << c.target;
        }
    }
}

} // namespace
