// Serving cpp-httplib's requests through one buffered stream a connection: a body arrives in receive
// calls of up to 256 KiB each, and a poll is made only when no byte is waiting.
#include "shell/http_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvel {

namespace {

// Large enough that a body of 100 MB takes a few hundred receive calls, small enough to stay in cache.
constexpr std::size_t kBufferSize = 256 * 1024;
// How often a connection waiting for its next request looks whether the server is stopping.
constexpr auto kStopCheck = std::chrono::milliseconds(50);

void address_text(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

std::chrono::milliseconds timeout_of(time_t seconds, time_t microseconds) {
    return std::chrono::milliseconds(seconds * 1000 + microseconds / 1000);
}

}  // namespace

ConnectionStream::ConnectionStream(int socket, std::chrono::milliseconds read_timeout,
                                   std::chrono::milliseconds write_timeout)
    : socket_(socket), read_timeout_(read_timeout), write_timeout_(write_timeout) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(write_timeout).count();
    timeval limit{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool ConnectionStream::wait(short events, std::chrono::milliseconds timeout) const {
    pollfd watched{socket_, events, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

bool ConnectionStream::is_readable() const {
    return begin_ < end_ || wait(POLLIN, read_timeout_);
}

// Writable within the write time-out, and the peer has not closed its side (as httplib's own stream
// checks), so that a stream of events ends when its page goes.
bool ConnectionStream::is_writable() const {
    if (!wait(POLLOUT, write_timeout_)) return false;
    pollfd watched{socket_, POLLIN, 0};
    if (::poll(&watched, 1, 0) <= 0) return true;
    char byte;
    return ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (begin_ == end_) {
        if (!buffer_) {
            // Not value-initialised: pages a small request never reaches are never touched.
            buffer_.reset(new char[kBufferSize]);
            capacity_ = kBufferSize;
        }
        begin_ = end_ = 0;
        for (;;) {
            const ssize_t got = ::recv(socket_, buffer_.get(), capacity_, MSG_DONTWAIT);
            if (got >= 0) {
                if (got == 0) return 0;
                end_ = static_cast<std::size_t>(got);
                break;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!wait(POLLIN, read_timeout_)) return -1;
        }
    }
    const std::size_t taken = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.get() + begin_, taken);
    begin_ += taken;
    return static_cast<ssize_t>(taken);
}

// A blocking send, bounded by the write time-out set on the socket, so that a large answer goes out in
// as few calls as the socket's buffer allows.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t sent = ::send(socket_, ptr + done, size - done, MSG_NOSIGNAL);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (errno != EINTR) return -1;
    }
    return static_cast<ssize_t>(done);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        address_text(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        address_text(address, ip, port);
}

bool ConnectionStream::wait_for_request(std::chrono::milliseconds idle,
                                        const std::atomic<int>& listening) const {
    if (begin_ < end_) return true;
    const auto deadline = std::chrono::steady_clock::now() + idle;
    while (listening != INVALID_SOCKET) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{socket_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min(left, kStopCheck).count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

void ConnectionStream::shrink() {
    if (begin_ < end_) return;
    buffer_.reset();
    capacity_ = begin_ = end_ = 0;
}

bool LoopbackHttpServer::process_and_close_socket(socket_t sock) {
    ConnectionStream stream(sock, timeout_of(read_timeout_sec_, read_timeout_usec_),
                            timeout_of(write_timeout_sec_, write_timeout_usec_));
    bool served = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!stream.wait_for_request(std::chrono::seconds(keep_alive_timeout_sec_), svr_sock_)) break;
        bool closed = false;
        served = process_request(stream, left == 1, closed, nullptr);
        if (!served || closed) break;
        stream.shrink();
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

}  // namespace quorvel
