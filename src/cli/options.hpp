// The five command-line options: their values, their registration and the one parse.
#pragma once

#include <string>
#include <vector>

namespace quillfen::cli {

// The option values: defaults from init(), final values after parse(), read-only afterwards.
extern std::string listen_port;
extern std::string url;
extern std::string username;
extern std::string password;
extern std::string consumer;

// Registers the five options with their defaults and usage strings.
void init();

// Parses the words after the program path. Returns only when the command line
// was good; on a help request or an error it writes to standard error and
// ends the process (status 0 or 2).
void parse(const std::string& programPath, const std::vector<std::string>& words);

} // namespace quillfen::cli
