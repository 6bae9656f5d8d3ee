// Base names and the program's own tag.
#include "log/program_tag.hpp"

#include <cerrno>

namespace quillfen::log {
namespace {

constexpr std::string_view kEmptyPathName = ".";
constexpr std::string_view kRootName = "/";

} // namespace

std::string baseName(std::string_view path)
{
    if (path.empty())
        return std::string(kEmptyPathName);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty())
        return std::string(kRootName);
    if (auto slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return std::string(path);
}

std::string_view programPath()
{
    // The C library keeps argument zero, unchanged, from before main starts;
    // it is never written afterwards.
    const char* path = program_invocation_name;
    return path ? std::string_view(path) : std::string_view();
}

std::string programTag()
{
    return baseName(programPath());
}

} // namespace quillfen::log
