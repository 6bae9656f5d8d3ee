// Finding pieces of a password in a text that should show none of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillfen::test {

// The pieces of password that show in text: every run of three bytes of it
// that holds a non-digit, and every run of three or more digits of it that
// stands in text as a number of its own. (Three digits alone could be
// anything's: a time, a process id, a duration; a shorter run of digits is
// inside a run of three bytes with a non-digit.)
inline std::vector<std::string> passwordPiecesIn(const std::string& text, const std::string& password)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::vector<std::string> shown;
    for (std::size_t i = 0; i + 3 <= password.size(); ++i) {
        const std::string piece = password.substr(i, 3);
        if ((!isDigit(piece[0]) || !isDigit(piece[1]) || !isDigit(piece[2])) && text.find(piece) != std::string::npos)
            shown.push_back(piece);
    }
    for (std::size_t i = 0; i < password.size();) {
        if (!isDigit(password[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < password.size() && isDigit(password[end]))
            ++end;
        const std::string number = password.substr(i, end - i);
        i = end;
        if (number.size() < 3)
            continue;
        for (auto at = text.find(number); at != std::string::npos; at = text.find(number, at + 1)) {
            const std::size_t after = at + number.size();
            if ((at == 0 || !isDigit(text[at - 1])) && (after == text.size() || !isDigit(text[after]))) {
                shown.push_back(number);
                break;
            }
        }
    }
    return shown;
}

} // namespace quillfen::test
