// The content type of a response body, judged from its first bytes.
#include "http/content_type.hpp"

namespace quillfen::http {
namespace {

bool isBinaryByte(unsigned char b)
{
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

bool isLeadingWhitespace(unsigned char b)
{
    return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

} // namespace

std::string_view detectContentType(std::string_view body)
{
    // Only the first sniffLength bytes are judged; a shorter body is judged whole.
    std::string_view head = body.substr(0, sniffLength);
    std::size_t start = 0;
    while (start < head.size() && isLeadingWhitespace(static_cast<unsigned char>(head[start])))
        ++start;
    // A single binary byte anywhere in the judged part makes the body an octet stream; an empty or
    // all-whitespace body stays text.
    for (std::size_t i = start; i < head.size(); ++i)
        if (isBinaryByte(static_cast<unsigned char>(head[i])))
            return octetStreamType;
    return textPlainType;
}

} // namespace quillfen::http
