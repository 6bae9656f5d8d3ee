// Which characters quoted text shows as they are.
#pragma once

namespace quillfen::broker {

// True for letters, marks, numbers, punctuation, symbols and the ASCII blank;
// false for controls, other spaces, format characters, private-use and
// unassigned code points.
bool isPrintable(char32_t codePoint);

} // namespace quillfen::broker
