// The text helpers whose copies meant different things: each name keeps its own meaning.
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace text = quillfen::text;

TEST(Text, EachTrimRemovesItsOwnSetFromBothEnds)
{
    struct Case {
        std::string in;
        std::string blanks;
        std::string blanksAndLineEnds;
        std::string space;
    };
    // Each row gives one input and then the expected result of each trim: trimBlanks strips only
    // space and tab, trimBlanksAndLineEnds also strips CR and LF, and trimSpace also strips
    // vertical tab and form feed.
    const Case cases[] = {
        {" \tv\t ", "v", "v", "v"},
        {"\r\nv\r\n", "\r\nv\r\n", "v", "v"},
        {"\vv\f", "\vv\f", "\vv\f", "v"},
        {" a b ", "a b", "a b", "a b"},
        {"", "", "", ""},
        {" \t\r\n", "\r\n", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trimBlanks(c.in), c.blanks) << c.in;
        EXPECT_EQ(text::trimBlanksAndLineEnds(c.in), c.blanksAndLineEnds) << c.in;
        EXPECT_EQ(text::trimSpace(c.in), c.space) << c.in;
    }
}

TEST(Text, PercentDecodingStrictRefusesWhatLenientKeeps)
{
    struct Case {
        std::string in;
        std::optional<std::string> strict;
        std::string lenient;
    };
    // A lone or truncated percent sign, or non-hex digits, make strict return nullopt; lenient
    // keeps those bytes and still decodes later escapes, so "%zz%41" gives "%zzA".
    const Case cases[] = {
        {"a%2Fb%2f", "a/b/", "a/b/"},
        {"100%", std::nullopt, "100%"},
        {"%zz%41", std::nullopt, "%zzA"},
        {"%4", std::nullopt, "%4"},
        {"%00", std::string(1, '\0'), std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::percentDecodeStrict(c.in), c.strict) << c.in;
        EXPECT_EQ(text::percentDecodeLenient(c.in), c.lenient) << c.in;
    }
}

TEST(Text, CaseIsAsciiOnly)
{
    EXPECT_TRUE(text::equalsIgnoringCase("Content-LENGTH", "content-length"));
    EXPECT_FALSE(text::equalsIgnoringCase("gzip", "gzi"));
    // Bytes from 0x80 up have no case here, whatever the locale says.
    EXPECT_FALSE(text::equalsIgnoringCase("\xc3\x89", "\xc3\xa9"));
    // Only A to Z are lowered; the two-byte sequence passes through unchanged.
    EXPECT_EQ(text::lowerAscii("LocalHost\xc3\x89"), "localhost\xc3\x89");
}

TEST(Text, Utf8SequencesThatAreWellFormed)
{
    struct Case {
        std::string bytes;
        std::size_t length;
    };
    // utf8SequenceLength returns the byte count of a well-formed leading sequence and 0 otherwise;
    // each row sets the nearest accepted form beside the first rejected one.
    const Case cases[] = {
        {"\xc2\x80", 2},         {"\xc1\xbf", 0},         // overlong two-byte form
        {"\xe0\xa0\x80", 3},     {"\xe0\x9f\xbf", 0},     // overlong three-byte form
        {"\xed\x9f\xbf", 3},     {"\xed\xa0\x80", 0},     // a surrogate encoded
        {"\xf4\x8f\xbf\xbf", 4}, {"\xf4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xe2\x82", 0},         {"\x80", 0},             // truncated; a continuation byte alone
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::utf8SequenceLength(c.bytes), c.length) << text::quoted(c.bytes);
}

TEST(Text, DateFields)
{
    std::string out;
    // Values below ten are padded with the fill byte, '0' by default: 7 gives "07", 7 with ' '
    // gives " 7", and 31 gives "31".
    text::appendTwoDigits(out, 7);
    text::appendTwoDigits(out, 7, ' ');
    text::appendTwoDigits(out, 31, ' ');
    EXPECT_EQ(out, "07 731");
    EXPECT_EQ(text::monthAbbreviation(0), "Jan");
    EXPECT_EQ(text::monthAbbreviation(11), "Dec");
    EXPECT_EQ(text::monthAbbreviation(12), "???");
    EXPECT_EQ(text::weekdayAbbreviation(0), "Sun");
}

} // namespace
