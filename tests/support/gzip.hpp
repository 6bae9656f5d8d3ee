// Compressing test bodies as gzip, the way a broker would send them.
#pragma once

#include <string>

namespace quillfen::test {

// text compressed as one gzip member.
std::string gzipped(const std::string& text);

} // namespace quillfen::test
