// Decoding of the broker's queue list reply into a Response.
#pragma once

#include "metrics/response.hpp"

#include <cstddef>
#include <string_view>

namespace quillfen::metrics {

// The most queue records a reply may hold. A page of the broker's queue list
// holds a few hundred; every record costs memory while the reply is decoded
// (a record of nothing but "{}" takes three bytes of the body and 72 bytes
// decoded), so a hostile or broken reply is refused rather than kept.
inline constexpr std::size_t kMaxQueueRecords = 100'000;

// How decoding a reply ended. Any outcome but `decoded` is a decoding failure.
enum class DecodeOutcome {
    decoded,        // the whole body decoded
    mismatched,     // well-formed JSON, but a value had the wrong kind for its field
    tooManyRecords, // well-formed JSON, but an "items" array held more records than allowed
    malformed,      // not one well-formed JSON text: nothing is kept
};

inline bool failed(DecodeOutcome outcome) { return outcome != DecodeOutcome::decoded; }

// What decoding keeps once it has met a type mismatch.
enum class AfterMismatch {
    keepDecoding, // what fits is kept, before the mismatch and after it
    keepNothing,  // no further record or text is built, and the Response is left untouched
};

struct DecodeBounds {
    // An "items" array with more elements than this (null ones included) fails decoding.
    std::size_t maxRecords = kMaxQueueRecords;
    AfterMismatch afterMismatch = AfterMismatch::keepDecoding;
};

// Decodes a reply body into `out` (a new, empty Response) in one pass. "items"
// (matched without regard to case) fills out.Items; other members are passed
// over, whatever they hold.
//
// The body's syntax is checked in full, always, and a syntax failure decides
// the outcome whatever else was met: `malformed`, with `out` left untouched.
// Otherwise, of a type mismatch and the record limit, the first one met
// decides the outcome:
// - a value of the wrong kind for its field is passed over and decoding goes
//   on to the end: `mismatched`; what is kept follows bounds.afterMismatch;
// - an element of an "items" array beyond its first bounds.maxRecords:
//   `tooManyRecords`.
// Once the limit is met (also after a mismatch) nothing more is built and
// `out` is left untouched, so the records held while decoding never number
// more than bounds.maxRecords.
[[nodiscard]] DecodeOutcome decodeResponse(std::string_view body, Response& out, DecodeBounds bounds = {});

} // namespace quillfen::metrics
