// The line that a scrape writes to standard output when the broker's reply could not be decoded.
#pragma once

#include <string_view>

namespace quillfen::metrics {

inline constexpr std::string_view kDecodingFailureLine = "Can not unmarshal JSON\n";

// Hands the decoding-failure line to the process logger's writer thread,
// which writes it to standard output in one write, in turn with the log
// lines. The result is not examined: a failed write changes nothing for the
// scrape, and the line is dropped (and counted in the log) when the writer
// is too far behind.
void reportDecodingFailure();

} // namespace quillfen::metrics
