// The system's text for an error number, in lower case ("address already in use").
#pragma once

#include <string>

namespace quillfen::http {

std::string systemErrorText(int error);

} // namespace quillfen::http
