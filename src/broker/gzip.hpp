// Decoding a gzip-encoded reply body while it arrives (zlib), concatenated members included, with
// a bound on how much it may decode to.
#pragma once

#include "text/result.hpp"

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace quillfen::broker {

// The text of a body that ended before its end.
inline constexpr std::string_view kUnexpectedEof = "unexpected EOF";

// Decodes a gzip stream fed in pieces. After the first failure every call
// fails with the same failure.
class GzipDecoder {
public:
    // Output is made in steps of at most this many bytes.
    static constexpr std::size_t kOutputStep = 16 * 1024;

    // A decoder whose stream fails as soon as it decodes to more than
    // outputLimit bytes: a few KB of input can stand for gigabytes, so the
    // output is bounded while it is made, not after. Fails when zlib cannot
    // set one up.
    static text::Result<GzipDecoder> make(std::size_t outputLimit = std::numeric_limits<std::size_t>::max());
    ~GzipDecoder();
    GzipDecoder(GzipDecoder&&) noexcept;
    GzipDecoder& operator=(GzipDecoder&&) noexcept;

    // Decodes bytes and appends the output; fails on corrupt data, and with
    // the code Error::bodyTooLarge on output beyond the limit. `out` never
    // receives more than the limit in all.
    text::Result<> feed(std::string_view bytes, std::string& out);
    // Checks that the stream ended at a member's end; fails with
    // "unexpected EOF" when it stopped inside one.
    text::Result<> finish();

private:
    struct State;
    explicit GzipDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace quillfen::broker
