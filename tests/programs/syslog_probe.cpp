// Sends one record to the first datagram system-log socket that connects ("/dev/log",
// "/var/run/syslog", "/var/run/log") and says on stdout which one took it, or "no socket".
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string text = argc > 1 ? argv[1] : "probe";
    for (const char* path : {"/dev/log", "/var/run/syslog", "/var/run/log"}) {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::string record = "<190>syslog_probe[" + std::to_string(::getpid()) + "]: " + text + "\n";
            bool sent = ::send(fd, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size());
            std::printf("%s %s\n", sent ? "sent to" : "send failed on", path);
            return sent ? 0 : 1;
        }
        ::close(fd);
    }
    std::printf("no socket\n");
    return 0;
}
