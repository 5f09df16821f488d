// The floor of the hand-off benchmark: the least a later launch could do.
// Connects to the socket named by $HANDOFF_SOCKET, writes the same message a
// later launch sends (working directory, then NUL + each argument, framed),
// waits for the one-byte answer and exits. No lock, no checks, no retries.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* path = std::getenv("HANDOFF_SOCKET");
    if (path == nullptr) return 2;
    char cwd[4096];
    std::string data = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    for (int i = 0; i < argc; ++i) {
        data.push_back('\0');
        data.append(argv[i]);
    }
    std::string frame(8, '\0');
    const std::uint32_t header[2] = {1543, static_cast<std::uint32_t>(data.size())};  // x86: LE
    std::memcpy(frame.data(), header, sizeof header);
    frame += data;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 3;
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        return 4;
    char answer;
    return ::recv(fd, &answer, 1, 0) == 1 ? 0 : 5;
}
