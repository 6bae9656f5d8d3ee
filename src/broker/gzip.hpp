// Incremental gzip decoding of a reply body (zlib), concatenated members included.
#pragma once

#include <cstddef>
#include <limits>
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
    // Output is made in steps of at most this many bytes.
    static constexpr std::size_t kOutputStep = 16 * 1024;

    // A stream that decodes to more than outputLimit bytes fails as soon as
    // it passes the limit (see outputTooLarge()): a few KB of input can stand
    // for gigabytes, so the output is bounded while it is made, not after.
    explicit GzipDecoder(std::size_t outputLimit = std::numeric_limits<std::size_t>::max());
    ~GzipDecoder();
    GzipDecoder(GzipDecoder&&) noexcept;
    GzipDecoder& operator=(GzipDecoder&&) noexcept;

    // Decodes bytes and appends the output; false on corrupt data or on output
    // beyond the limit (see failure()). `out` never receives more than the
    // limit in all.
    bool feed(std::string_view bytes, std::string& out);
    // Checks that the stream ended at a member's end; false with
    // "unexpected EOF" when it stopped inside one.
    bool finish();
    const std::string& failure() const;
    // Whether the failure was output beyond the limit.
    bool outputTooLarge() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillfen::broker
