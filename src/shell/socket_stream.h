// A connected socket as a blocking stream with a time limit on every wait, for the HTTP parser's and
// serialiser's synchronous reads and writes on a worker thread. The socket itself may be non-blocking
// (the event loop owns it between requests): each call waits with poll, never longer than its limit.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstddef>

namespace quorvel {

class SocketStream {
  public:
    SocketStream(int socket, std::chrono::milliseconds read_limit, std::chrono::milliseconds write_limit)
        : socket_(socket), read_limit_(read_limit), write_limit_(write_limit) {}

    // Reads what has arrived into the first non-empty buffer, waiting up to the read limit for a byte.
    // The end of the stream is boost::asio::error::eof; a wait past the limit is timed_out.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer buffer(*it);
            if (buffer.size() > 0) return receive(buffer.data(), buffer.size(), error);
        }
        error = {};
        return 0;
    }
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code error;
        const std::size_t n = read_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return n;
    }

    // Sends as much of the buffers as the socket takes in one call, waiting up to the write limit for
    // room.
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
        Pieces pieces;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && pieces.count < kMaxPieces; ++it) {
            boost::asio::const_buffer buffer(*it);
            if (buffer.size() == 0) continue;
            pieces.data[pieces.count] = buffer.data();
            pieces.size[pieces.count] = buffer.size();
            ++pieces.count;
        }
        return send(pieces, error);
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        boost::system::error_code error;
        const std::size_t n = write_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return n;
    }

  private:
    static constexpr std::size_t kMaxPieces = 16;
    struct Pieces {
        const void* data[kMaxPieces];
        std::size_t size[kMaxPieces];
        std::size_t count = 0;
    };
    std::size_t receive(void* data, std::size_t size, boost::system::error_code& error);
    std::size_t send(const Pieces& pieces, boost::system::error_code& error);
    // Waits for `events` up to `limit`; false with `error` set on a time-out or failure.
    bool wait(short events, std::chrono::milliseconds limit, boost::system::error_code& error) const;

    int socket_;
    std::chrono::milliseconds read_limit_, write_limit_;
};

}  // namespace quorvel
