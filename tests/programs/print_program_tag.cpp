// Test program: prints the program path and the system-log tag it sees, one per line.
#include "log/syslog.hpp"

#include <cstdio>
#include <string>

int main()
{
    const std::string path(quillfen::log::programPath());
    std::printf("%s\n%s\n", path.c_str(), quillfen::log::programTag().c_str());
    return 0;
}
