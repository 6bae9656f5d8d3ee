// The system's text for an error number, in lower case.
#include "http/system_error_text.hpp"

#include <cctype>
#include <cstring>

namespace quillfen::http {

std::string systemErrorText(int error)
{
    char storage[256];
    std::string text = ::strerror_r(error, storage, sizeof storage);
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace quillfen::http
