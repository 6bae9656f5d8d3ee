// The broker's reply to the queue list query: the records it decodes into (Response, QueueItem),
// decoding a reply body into them, the metrics module's error category that tells the kinds of
// a failed decoding apart, and the decoding-failure line on standard output.
#pragma once

#include "text/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillfen::metrics {

// One queue as the broker reports it.
struct QueueItem {
    std::int64_t Consumers = 0;
    std::string Name;
    std::string Node;
};

// The broker's reply to the queue list query.
struct Response {
    std::vector<QueueItem> Items;
};

// Why a reply could not be decoded.
enum class Error {
    mismatched = 1, // well-formed JSON, but a value had the wrong kind for its field
    malformed,      // not one well-formed JSON text: nothing is kept
    tooManyRecords, // well-formed JSON, but an "items" array held more records than allowed
};

const std::error_category& errorCategory();
std::error_code make_error_code(Error error);

// The most queue records a reply may hold. A page of the broker's queue list
// holds a few hundred; every record costs memory while the reply is decoded
// (a record of nothing but "{}" takes three bytes of the body and 72 bytes
// decoded), so a hostile or broken reply is refused rather than kept.
inline constexpr std::size_t kMaxQueueRecords = 100'000;

// What decoding keeps once it has met a type mismatch.
enum class AfterMismatch {
    keepDecoding, // what fits is kept, before the mismatch and after it
    // No further record or text is built, and the Response is left untouched. For a reader
    // that drops the whole reply on any failure: nothing decoded after the mismatch would be
    // used, and building it anyway would let a reply of mismatched values make the decoder hold
    // as much memory as its records and texts take.
    keepNothing,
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
// the outcome whatever else was met: Error::malformed, with `out` left
// untouched. Otherwise, of a type mismatch and the record limit, the first one
// met decides the outcome:
// - a value of the wrong kind for its field is passed over and decoding goes
//   on to the end: Error::mismatched; what is kept follows bounds.afterMismatch;
// - an element of an "items" array beyond its first bounds.maxRecords:
//   Error::tooManyRecords.
// Once the limit is met (also after a mismatch) nothing more is built and
// `out` is left untouched, so the records held while decoding never number
// more than bounds.maxRecords.
// The failure's text is that of the line that reports it: the decoding-failure
// line's text for a mismatch or a syntax failure, the limit's own text (which
// names bounds.maxRecords) for too many records.
[[nodiscard]] text::Result<> decodeResponse(std::string_view body, Response& out, DecodeBounds bounds = {});

inline constexpr std::string_view kDecodingFailureLine = "Can not unmarshal JSON\n";

// Hands the decoding-failure line to the process logger's writer thread,
// which writes it to standard output in one write, in turn with the log
// lines. The result is not examined: a failed write changes nothing for the
// scrape, and the line is dropped (and counted in the log) when the writer
// is too far behind.
void reportDecodingFailure();

} // namespace quillfen::metrics

template <>
struct std::is_error_code_enum<quillfen::metrics::Error> : std::true_type {};
