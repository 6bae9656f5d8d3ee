// Incremental gzip decoding, however the bytes arrive.
#include "broker/gzip_decoder.hpp"
#include "support/gzip.hpp"

#include <gtest/gtest.h>


namespace quillfen::broker {
namespace {

using quillfen::test::gzipped;

// Decodes packed fed in pieces of the given size; the output or the failure.
std::pair<std::string, std::string> decode(const std::string& packed, std::size_t piece)
{
    GzipDecoder decoder;
    std::string out;
    for (std::size_t at = 0; at < packed.size(); at += piece)
        if (!decoder.feed(std::string_view(packed).substr(at, piece), out))
            return {out, decoder.failure()};
    if (!decoder.finish())
        return {out, decoder.failure()};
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

} // namespace
} // namespace quillfen::broker
