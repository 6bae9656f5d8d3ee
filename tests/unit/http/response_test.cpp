// Judging the content type of a response body.
#include "http/response.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quillfen::http;

// Bytes below 0x20 count as binary except tab, LF, FF, CR and ESC (0x1B); DEL and bytes from 0x80
// up stay text, and those allowed control bytes do not hide a later binary one.
TEST(ContentType, TextUnlessABinaryByteWithinTheFirst512)
{
    EXPECT_EQ(detectContentType("Welcome to Quillfen\n"), textPlainType);
    EXPECT_EQ(detectContentType("\t\n\x0c\r text \x1a"), octetStreamType);
    for (int b : {0x00, 0x08, 0x0B, 0x0E, 0x1A, 0x1C, 0x1F})
        EXPECT_EQ(detectContentType("ab" + std::string(1, static_cast<char>(b))), octetStreamType) << b;
    for (int b : {0x09, 0x0A, 0x0C, 0x0D, 0x1B, 0x20, 0x7F, 0x80, 0xFF})
        EXPECT_EQ(detectContentType("ab" + std::string(1, static_cast<char>(b))), textPlainType) << b;
    // Here the 0x01 sits at index 511, the last byte inspected, so the body is binary; with 512
    // leading 'a' it lands at index 512, past the window, and the body stays text.
    EXPECT_EQ(detectContentType(std::string(511, 'a') + '\x01'), octetStreamType);
    EXPECT_EQ(detectContentType(std::string(512, 'a') + '\x01'), textPlainType);
}

} // namespace
