// Stand-in for the option parser until it lands: the five defaults and "-listen-port" alone.
#include "cli/options.hpp"

namespace quillfen::cli {

std::string listen_port;
std::string url;
std::string username;
std::string password;
std::string consumer;

void init()
{
    listen_port = ":9201";
    url = "http://127.0.0.1:15672";
    username = "user";
    password = "tromek";
    consumer = "tarnwick_fs_conferences_shared";
}

void parse(const std::string&, const std::vector<std::string>& words)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        while (!word.empty() && word.front() == '-')
            word.erase(0, 1);
        if (word == "listen-port" && i + 1 < words.size())
            listen_port = words[++i];
        else if (word.rfind("listen-port=", 0) == 0)
            listen_port = word.substr(12);
    }
}

} // namespace quillfen::cli
