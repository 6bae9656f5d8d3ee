// The line that a scrape writes to standard output when the broker's reply could not be decoded.
#pragma once

#include <string_view>

namespace quillfen::metrics {

inline constexpr std::string_view kDecodingFailureLine = "Can not unmarshal JSON\n";

// Writes the decoding-failure line to standard output in one write. The
// result is not examined: a failed write changes nothing for the scrape.
void reportDecodingFailure();

} // namespace quillfen::metrics
