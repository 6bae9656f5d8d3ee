// The state folders of the sandbox's services.
#include "support/services.hpp"

#include <cstdlib>

namespace quillfen::test {

std::string serviceFile(const std::string& service, const std::string& file)
{
    const char* dir = std::getenv("QUILLFEN_SERVICES_DIR");
    if (!dir || !*dir)
        return {};
    return std::string(dir) + "/" + service + "/" + file;
}

} // namespace quillfen::test
