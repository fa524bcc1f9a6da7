// Blocking reads and writes with time limits over a socket that may be non-blocking.
#include "shell/socket_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace quorvel {

bool SocketStream::wait(short events, std::chrono::milliseconds limit,
                        boost::system::error_code& error) const {
    pollfd watched{socket_, events, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0) {
            error = boost::asio::error::timed_out;
            return false;
        }
        if (errno != EINTR) {
            error = boost::system::error_code(errno, boost::system::system_category());
            return false;
        }
    }
}

std::size_t SocketStream::receive(void* data, std::size_t size, boost::system::error_code& error) {
    for (;;) {
        const ssize_t got = ::recv(socket_, data, size, MSG_DONTWAIT);
        if (got > 0) {
            error = {};
            return static_cast<std::size_t>(got);
        }
        if (got == 0) {
            error = boost::asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = boost::system::error_code(errno, boost::system::system_category());
            return 0;
        }
        if (!wait(POLLIN, read_limit_, error)) return 0;
    }
}

std::size_t SocketStream::send(const Pieces& pieces, boost::system::error_code& error) {
    if (pieces.count == 0) {
        error = {};
        return 0;
    }
    iovec vectors[kMaxPieces];
    for (std::size_t i = 0; i < pieces.count; ++i)
        vectors[i] = {const_cast<void*>(pieces.data[i]), pieces.size[i]};
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = pieces.count;
    for (;;) {
        const ssize_t sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            error = {};
            return static_cast<std::size_t>(sent);
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = boost::system::error_code(errno, boost::system::system_category());
            return 0;
        }
        if (!wait(POLLOUT, write_limit_, error)) return 0;
    }
}

}  // namespace quorvel
