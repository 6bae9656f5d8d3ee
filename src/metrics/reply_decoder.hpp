// Decoding of the broker's queue list reply into a Response.
#pragma once

#include "metrics/response.hpp"

#include <string_view>

namespace quillfen::metrics {

// How decoding a reply ended. Any outcome but `decoded` is a decoding failure.
enum class DecodeOutcome {
    decoded,    // the whole body decoded
    mismatched, // well-formed JSON, but a value had the wrong kind for its field: what fit is kept
    malformed,  // not one well-formed JSON text: nothing is kept
};

inline bool failed(DecodeOutcome outcome) { return outcome != DecodeOutcome::decoded; }

// Decodes a reply body into `out` (a new, empty Response) in one pass. The
// body's syntax is checked in full first and always: when it fails, `out` is
// left untouched. Otherwise "items" (matched without regard to case) fills
// out.Items; other members are passed over, whatever they hold. A value of the
// wrong kind for its field is passed over, decoding goes on to the end, and
// the outcome is `mismatched`.
[[nodiscard]] DecodeOutcome decodeResponse(std::string_view body, Response& out);

} // namespace quillfen::metrics
