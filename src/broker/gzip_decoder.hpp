// Incremental gzip decoding of a reply body (zlib), concatenated members included.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillfen::broker {

// The text of a gzip body that ended before its end.
inline constexpr std::string_view kUnexpectedEof = "unexpected EOF";

// Decodes a gzip stream fed in pieces. After the first failure every call
// fails with the same text.
class GzipDecoder {
public:
    GzipDecoder();
    ~GzipDecoder();
    GzipDecoder(GzipDecoder&&) noexcept;
    GzipDecoder& operator=(GzipDecoder&&) noexcept;

    // Decodes bytes and appends the output; false on corrupt data (see failure()).
    bool feed(std::string_view bytes, std::string& out);
    // Checks that the stream ended at a member's end; false with
    // "unexpected EOF" when it stopped inside one.
    bool finish();
    const std::string& failure() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillfen::broker
