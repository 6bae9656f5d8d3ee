// Entry point: register the options, parse the command line; serving follows the parse.
#include "cli/options.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    quillfen::cli::init();
    const int first = argc > 0 ? 1 : 0;
    const std::string programPath = argc > 0 ? argv[0] : "";
    quillfen::cli::parse(programPath, std::vector<std::string>(argv + first, argv + argc));
    return 0;
}
