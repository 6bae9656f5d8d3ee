// Incremental gzip decoding, however the bytes arrive.
#include "broker/gzip.hpp"

#include "broker/error.hpp"
#include "support/gzip.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace quillfen::broker {
namespace {

using quillfen::test::gzipped;

// A decoder with the given output limit; zlib sets one up in any test.
GzipDecoder decoderFor(std::size_t limit = std::numeric_limits<std::size_t>::max())
{
    auto made = GzipDecoder::make(limit);
    if (!made) {
        ADD_FAILURE() << made.error().text;
        std::abort();
    }
    return std::move(*made);
}

bool tooLarge(const text::Result<>& result)
{
    return !result && result.error().code == Error::bodyTooLarge;
}

// Decodes packed fed in pieces of the given size; the output or the failure.
std::pair<std::string, std::string> decode(const std::string& packed, std::size_t piece)
{
    GzipDecoder decoder = decoderFor();
    std::string out;
    for (std::size_t at = 0; at < packed.size(); at += piece)
        if (auto fed = decoder.feed(std::string_view(packed).substr(at, piece), out); !fed)
            return {out, fed.error().text};
    if (auto finished = decoder.finish(); !finished)
        return {out, finished.error().text};
    return {out, ""};
}

TEST(GzipDecoder, GivesTheSameBytesWhateverThePieceSize)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "{\"name\":\"q" + std::to_string(i * 7919 % 10007) + "\"},";
    const std::string packed = gzipped(text);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{512}, packed.size()}) {
        auto [out, failure] = decode(packed, piece);
        EXPECT_EQ(failure, "") << piece;
        EXPECT_EQ(out, text) << piece;
    }
}

TEST(GzipDecoder, EndsCleanlyOnlyAtAMemberEnd)
{
    const std::string one = gzipped("hello ");
    const std::string two = gzipped("world");
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        std::string failure;
    };
    const Case cases[] = {
        {"nothing at all", "", "", ""},
        {"two members", one + two, "hello world", ""},
        {"cut in the header", one.substr(0, 5), "", "unexpected EOF"},
        {"cut before the trailer", one.substr(0, one.size() - 3), "hello ", "unexpected EOF"},
        {"second member cut", one + two.substr(0, 4), "hello ", "unexpected EOF"},
        {"not gzip", "plain text", "", "gzip: incorrect header check"},
        {"garbage after a member", one + "xyz", "hello ", "gzip: incorrect header check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [out, failure] = decode(c.input, 3);
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(out, c.output);
    }
}

TEST(GzipDecoder, CorruptChecksumFails)
{
    std::string packed = gzipped("checksummed");
    packed[packed.size() - 6] ^= 0x55; // inside the CRC-32
    auto [out, failure] = decode(packed, packed.size());
    EXPECT_EQ(failure, "gzip: incorrect data check");
}

TEST(GzipDecoder, OutputStopsAtItsLimit)
{
    constexpr std::size_t limit = 100000;
    std::string text;
    for (int i = 0; text.size() < limit + 20; ++i)
        text += "{\"name\":\"q" + std::to_string(i * 7919 % 10007) + "\"},";
    const std::string exact = text.substr(0, limit);
    const std::string over = text.substr(0, limit + 1);
    const std::string halves = gzipped(text.substr(0, limit / 2)) + gzipped(text.substr(limit / 2, limit / 2 + 1));
    struct Case {
        const char* name;
        std::string packed;
        bool fits;
    };
    const Case cases[] = {
        {"exactly the limit", gzipped(exact), true},
        {"one byte more", gzipped(over), false},
        {"two members passing it together", halves, false},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{512}, c.packed.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", in chunks of " + std::to_string(chunk));
            GzipDecoder decoder = decoderFor(limit);
            std::string out;
            text::Result<> fed;
            for (std::size_t at = 0; fed && at < c.packed.size(); at += chunk)
                fed = decoder.feed(std::string_view(c.packed).substr(at, chunk), out);
            const text::Result<> ended = fed ? decoder.finish() : fed;
            EXPECT_EQ(ended.has_value(), c.fits);
            EXPECT_EQ(tooLarge(ended), !c.fits);
            EXPECT_LE(out.size(), limit);
            if (c.fits) {
                EXPECT_EQ(out, exact);
            } else {
                EXPECT_EQ(ended.error().text, "gzip: decoded body larger than 100000 bytes");
                EXPECT_EQ(out, exact.substr(0, out.size()));
                EXPECT_FALSE(decoder.feed("more", out));
                EXPECT_TRUE(tooLarge(decoder.finish()));
            }
        }
    }
}

TEST(GzipDecoder, ABombIsInflatedNoFurtherThanTheLimit)
{
    // 16 MiB of zeros packs into about 16 KB, which arrives in one call:
    // what is made of it stops at the limit, not after all of that input.
    constexpr std::size_t limit = 64 * 1024;
    const std::string packed = gzipped(std::string(std::size_t{16} << 20, '\0'));
    GzipDecoder decoder = decoderFor(limit);
    std::string out;
    const auto fed = decoder.feed(packed, out);
    EXPECT_FALSE(fed);
    EXPECT_TRUE(tooLarge(fed));
    EXPECT_LE(out.size(), limit);
    EXPECT_LE(out.capacity(), 2 * limit);
}

TEST(GzipDecoder, CorruptDataIsNoOversizedOutput)
{
    GzipDecoder decoder = decoderFor(1000);
    std::string out;
    const auto fed = decoder.feed("plain text", out);
    EXPECT_FALSE(fed);
    EXPECT_FALSE(tooLarge(fed));
}

} // namespace
} // namespace quillfen::broker
