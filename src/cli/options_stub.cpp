// Stand-in option values with their defaults, until the command-line parser lands.
#include "cli/options.hpp"

namespace quillfen::cli {

std::string listen_port = ":9201";
std::string url = "http://127.0.0.1:15672";
std::string username = "user";
std::string password = "tromek";
std::string consumer = "tarnwick_fs_conferences_shared";

void init() {}

void parse(const std::string&, const std::vector<std::string>&) {}

} // namespace quillfen::cli
