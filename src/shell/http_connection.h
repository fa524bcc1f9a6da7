// The served side of one loopback HTTP connection for cpp-httplib: its bytes are read in large pieces
// into one buffer kept for the whole connection, instead of the library's 4 KiB reads each behind a poll.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace quorvel {

// The socket of one connection as httplib reads and writes it. A request body read through httplib's
// 4 KiB pieces is taken from the buffer, which one receive call refills with up to its whole size.
class ConnectionStream : public httplib::Stream {
  public:
    ConnectionStream(int socket, std::chrono::milliseconds read_timeout,
                     std::chrono::milliseconds write_timeout);
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return socket_; }

    // Waits up to `idle` for the next request of a kept-alive connection, looking at `listening` every
    // few milliseconds so that a stopping server does not wait out the whole time; true once bytes of it
    // are here.
    bool wait_for_request(std::chrono::milliseconds idle, const std::atomic<int>& listening) const;
    // Gives back the buffer between requests when it holds no byte of the next one.
    void shrink();

  private:
    bool wait(short events, std::chrono::milliseconds timeout) const;
    int socket_;
    std::chrono::milliseconds read_timeout_, write_timeout_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
};

// httplib's server with every accepted connection served through a ConnectionStream; otherwise the
// library's own request handling, keep-alive count and time-outs.
class LoopbackHttpServer : public httplib::Server {
  private:
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace quorvel
