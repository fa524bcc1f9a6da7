// A listening socket on a loopback port the system picked, for fakes that serve or hold connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::testing {

struct LoopbackListener {
    int fd = -1;  // -1 when the system refused the socket, the address or the listen
    int port = 0;
};

inline LoopbackListener listen_on_loopback(int backlog = 16) {
    LoopbackListener out;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return out;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return out;
    }
    out.fd = fd;
    out.port = ntohs(address.sin_port);
    return out;
}

}  // namespace quorvel::testing
