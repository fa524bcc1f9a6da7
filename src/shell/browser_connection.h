// One browser-mode connection and its states: waiting on the loop for a request's header, answered
// there (a public file or a refusal) or handed to a worker (a request that carries the token), then back
// to the loop for the next request or closed. The loop's side is browser_connection.cpp, the worker's
// browser_worker.cpp.
#pragma once

#include "shell/browser_engine.h"
#include "shell/browser_routing.h"
#include "shell/socket_stream.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::browser {

// How long a body may pause between bytes, and a reply wait for the client to take its bytes.
constexpr auto kReadLimit = std::chrono::seconds(30);
constexpr auto kWriteLimit = std::chrono::seconds(30);
// What the header's read may bring of the body beyond the header block.
constexpr std::size_t kReadAhead = 64 * 1024;

// A command's answer, as the worker waits for it.
struct Answer {
    bool ok = false;
    std::string text;
    ReplyPieces pieces;  // when set, the answer is these instead of `text`
};

// One client connection, moved between the loop (waiting for a request's header, answering what needs
// no thread) and a worker (a request that carries the token).
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(BrowserServer::Engine& engine, tcp::socket socket)
        : engine_(engine), stream_(std::move(socket)), socket_(stream_.socket().native_handle()) {}
    ~Connection() {
        if (events_subscriber_) engine_.events().unsubscribe(events_subscriber_);
        engine_.forget(socket_);
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

    void next_request();

  private:
    void on_header(beast::error_code error);
    void route();
    void refuse(http::status status, const std::string& why);
    void drain();
    void send_asset(const Target& target);
    void hand_over(Job job, std::string detail);
    void serve(Job job, const std::string& detail);
    void after_reply(bool keep);
    void close();

    // The worker's side: each returns whether the connection may carry another request.
    bool serve_command(SocketStream& io, const std::string& name);
    bool serve_events(SocketStream& io);
    bool serve_files(SocketStream& io, const std::string& query);
    std::size_t read_body(SocketStream& io, char* into, std::size_t size, beast::error_code& error);
    bool send_text(SocketStream& io, http::status status, std::string&& body, bool keep);
    bool send_pieces(SocketStream& io, ReplyPieces pieces, bool keep);
    // Without `reply`, a closed page is not looked for (a list still arriving is read to its end).
    std::optional<Answer> wait_for(std::future<Answer>& answered, Reply* reply = nullptr) const;
    bool keep_alive() const { return parser_->get().keep_alive() && (parser_->is_done() || body_read_); }
    unsigned version() const { return parser_->get().version(); }

    BrowserServer::Engine& engine_;
    beast::tcp_stream stream_;
    int socket_;
    // The header block is limited by the parser; the buffer's own limit leaves room for one read past it.
    beast::flat_buffer buffer_{engine_.limits().header_bytes + 2 * kReadAhead};
    std::optional<http::request_parser<http::buffer_body>> parser_;
    // The bytes of a body of declared length still to come, and whether it has all been read: such a
    // body is read past the parser, which then never sees its end.
    std::uint64_t body_left_ = 0;
    bool body_read_ = false;
    std::size_t drained_ = 0;
    bool handed_back_ = false;  // the worker gave the answer back to the loop to send
    // The stream's place among the open event streams, taken on the loop before a worker is asked for.
    std::shared_ptr<EventHub::Subscriber> events_subscriber_;
    char drain_buffer_[4096];
};

}  // namespace quorvel::browser
