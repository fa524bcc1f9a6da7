// The loopback server of browser mode, on Boost.Beast over Boost.Asio. Event-loop threads read every
// connection's request line and headers against a deadline, answer the page's public files and every
// refusal themselves, and hand a request that carries the token to a worker thread, which reads its
// body, waits for the command's one answer and writes it; the connection then goes back to the loop to
// wait for its next request. A stranger's connection therefore never holds a thread, and the body of a
// request that is refused is never read.
#include "shell/browser_server.h"

#include "core/clock.h"
#include "core/json_arguments.h"
#include "core/memory_release.h"
#include "core/panic.h"
#include "core/runtime.h"
#include "core/streamed_records.h"
#include "shell/folder_listing.h"
#include "shell/socket_stream.h"

#include <poll.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The loop threads only parse headers and write small or in-memory answers; two keep one slow
// handler from holding up every other connection.
constexpr std::size_t kLoopThreads = 2;
// Threads for requests that carry the token: the page's calls, its event stream and its folder
// listings. Started as calls arrive; a few before the back end loads, since starting a thread waits
// while a library is being loaded.
constexpr std::size_t kPageThreads = 256;
constexpr std::size_t kReadyThreads = 8;
// Open connections past this are closed as they are accepted.
constexpr std::size_t kMaxConnections = 4096;
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
// How long a body may pause between bytes, and a reply wait for the client to take its bytes.
constexpr auto kReadLimit = std::chrono::seconds(30);
constexpr auto kWriteLimit = std::chrono::seconds(30);
// After a refusal, what the client still sends is read and dropped for this long before the connection
// closes, so that the refusal reaches it instead of a reset.
constexpr auto kRefusalDrain = std::chrono::seconds(1);
constexpr std::size_t kRefusalDrainBytes = 1 << 20;
// What the header's read may bring of the body beyond the header block.
constexpr std::size_t kReadAhead = 64 * 1024;
// A body is read in receives of up to this much, into the buffer that keeps it.
constexpr std::size_t kBodyRead = 256 * 1024;
// A body's declared length reserves at most this much up front; a longer one grows as it arrives.
constexpr std::size_t kMaxReserve = std::size_t{1} << 30;
// How often a thread waiting for a command's answer looks whether the server is stopping.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

const char* const kNotJsonText = "The request body is not valid JSON";

struct Answer {
    bool ok = false;
    std::string text;
    ReplyPieces pieces;  // when set, the answer is these instead of `text`
};

// The answer of one call; a list the call still reads as it arrives is let go once the command answered.
class PromiseChannel : public ReplyChannel {
  public:
    explicit PromiseChannel(std::shared_ptr<StreamedRecords> streamed = nullptr)
        : streamed_(std::move(streamed)) {}
    void resolve(const std::string& json_text) override { answer({true, json_text, {}}); }
    void reject(const std::string& json_text) override { answer({false, json_text, {}}); }
    void resolve_owned(std::string&& json_text) override { answer({true, std::move(json_text), {}}); }
    void resolve_pieces(ReplyPieces pieces) override { answer({true, {}, std::move(pieces)}); }
    std::future<Answer> future() { return promise_.get_future(); }

  private:
    void answer(Answer&& value) {
        if (streamed_) streamed_->release();
        promise_.set_value(std::move(value));
    }
    std::shared_ptr<StreamedRecords> streamed_;
    std::promise<Answer> promise_;
};

struct StartedStream {
    std::shared_ptr<StreamedRecords> streamed;
    std::future<Answer> answered;
};

// Starts `name` on the arguments before its streamed list, which opens at `bracket` in `text`, when
// they are all there and well formed; `text` is then handed to the stream and emptied. Otherwise nothing
// changes and the body is read whole.
StartedStream start_stream(ShellBridge& bridge, const std::string& name,
                           const ShellBridge::StreamedArgument& argument, std::size_t bracket,
                           std::size_t declared, std::string& text) {
    auto streamed = std::make_shared<StreamedRecords>(text.substr(0, bracket + 1), name, argument.key,
                                                      declared > bracket ? declared - bracket : 0);
    std::string before = text.substr(0, bracket + 1) + "]}";
    ParsedArguments parsed = parse_command_document(std::move(before), streamed);
    if (!parsed.document) return {};
    simdjson::dom::object members = parsed.document->root().get_object().value_unsafe();
    for (const std::string& key : argument.before) {
        simdjson::dom::element ignored;
        if (members.at_key(key).get(ignored) != simdjson::SUCCESS) return {};
    }
    auto channel = std::make_shared<PromiseChannel>(streamed);
    StartedStream started;
    started.answered = channel->future();
    if (!bridge.call(name, std::move(parsed.document), std::make_shared<Reply>(channel))) return {};
    started.streamed = std::move(streamed);
    started.streamed->push(std::string_view(text).substr(bracket + 1));
    text = std::string();
    return started;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes decoded; in a query, "+" is a space.
std::string percent_decode(std::string_view text, bool in_query) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(in_query && c == '+' ? ' ' : c);
    }
    return out;
}

struct Target {
    std::string path;
    std::string query;  // undecoded, without the "?"
};

Target split_target(std::string_view target) {
    const auto question = target.find('?');
    Target out;
    out.path = percent_decode(target.substr(0, question), false);
    if (question != std::string_view::npos) out.query = std::string(target.substr(question + 1));
    return out;
}

// The decoded value of the first `name` parameter of a query.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        if (percent_decode(pair.substr(0, equals), true) == name)
            return equals == std::string_view::npos ? std::string()
                                                    : percent_decode(pair.substr(equals + 1), true);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string bearer_token(const http::request<http::buffer_body>& req) {
    const auto header = req[http::field::authorization];
    const std::string_view prefix = "Bearer ";
    std::string_view value(header.data(), header.size());
    return value.substr(0, prefix.size()) == prefix ? std::string(value.substr(prefix.size()))
                                                    : std::string();
}

// Whether the client has closed its side, as seen without taking any byte of a request.
bool peer_closed(int socket) {
    pollfd watched{socket, POLLIN | POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    char byte;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Lets the process hold as many sockets as the system allows it, for a page beside many strangers.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 16);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

class Connection;

}  // namespace

// What the connections share: the accept loop, the loop threads, the page's worker threads and the
// list of open connections, so that stopping can end every one of them.
class BrowserServer::Engine {
  public:
    explicit Engine(BrowserServer& server) : server_(server) {}
    ~Engine() { join(); }

    Result<int> bind(int port);
    void stop();
    // Waits for the loop and worker threads to end; after stop().
    void join();

    bool stopping() const { return stopping_; }
    int port() const { return server_.port_; }
    const std::string& token() const { return server_.token_; }
    ShellBridge& bridge() { return server_.bridge_; }
    EventHub& events() { return *server_.events_; }
    const FrontEndAssets& assets() const { return server_.assets_; }
    const BrowserServerLimits& limits() const { return server_.limits_; }
    void post_page_work(std::function<void()> job) { page_workers_->post(std::move(job)); }

    // Every open connection's socket, shut at stop so that nothing waits on it.
    bool enrol(int socket);
    void forget(int socket);

  private:
    void accept();

    BrowserServer& server_;
    std::atomic<bool> stopping_{false};
    std::mutex sockets_mutex_;
    std::unordered_set<int> sockets_;
    net::io_context loop_{static_cast<int>(kLoopThreads)};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> keep_running_;
    tcp::acceptor acceptor_{loop_};
    std::vector<std::thread> loop_threads_;
    std::mutex join_mutex_;
    // Last, so that it is joined first: its jobs hold connections, which use the members above.
    std::unique_ptr<ThreadPool> page_workers_;
};

namespace {

// One client connection, moved between the loop (waiting for a request's header, answering what needs
// no thread) and a worker (a request that carries the token).
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(BrowserServer::Engine& engine, tcp::socket socket)
        : engine_(engine), stream_(std::move(socket)), socket_(stream_.socket().native_handle()) {}
    ~Connection() {
        engine_.forget(socket_);
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

    void next_request();

  private:
    using Request = http::request<http::buffer_body>;
    enum class Job { Command, Events, Files };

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
    std::optional<Answer> wait_for(std::future<Answer>& answered) const;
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
    char drain_buffer_[4096];
};

void Connection::next_request() {
    if (engine_.stopping()) return close();
    handed_back_ = false;
    body_left_ = 0;
    body_read_ = false;
    parser_.emplace();
    parser_->header_limit(engine_.limits().header_bytes);
    // The body's size is judged once the request is known to be the page's (hand_over), so that a
    // stranger's request is refused for what it is.
    // (A limit rather than none: this Beast compares a length with an empty limit as over it.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(engine_.limits().header_time);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
}

void Connection::on_header(beast::error_code error) {
    if (error) {
        if (error == http::error::header_limit || error == http::error::buffer_overflow)
            return refuse(http::status::request_header_fields_too_large, "Request header fields too large");
        if (error == http::error::body_limit)
            return refuse(http::status::payload_too_large, "Request body too large");
        // A connection that closed, went quiet or broke off is closed without an answer; bytes that are
        // no HTTP get one.
        if (error == http::error::end_of_stream || error == http::error::partial_message ||
            error.category() != http::make_error_code(http::error::end_of_stream).category())
            return close();
        return refuse(http::status::bad_request, "Bad request");
    }
    stream_.expires_never();
    route();
}

void Connection::route() {
    const Request& req = parser_->get();
    const std::string port = std::to_string(engine_.port());
    const auto host = req[http::field::host];
    if (host != "127.0.0.1:" + port && host != "localhost:" + port)
        return refuse(http::status::forbidden, "Forbidden: unexpected Host");
    if (auto origin = req.find(http::field::origin); origin != req.end()) {
        if (origin->value() != "http://127.0.0.1:" + port && origin->value() != "http://localhost:" + port)
            return refuse(http::status::forbidden, "Forbidden: unexpected Origin");
    }
    const Target target = split_target(std::string_view(req.target().data(), req.target().size()));
    const std::string& token = engine_.token();
    if (req.method() == http::verb::post && target.path.rfind("/ipc/", 0) == 0 && target.path.size() > 5) {
        if (!constant_time_equals(bearer_token(req), token))
            return refuse(http::status::forbidden, "Forbidden: missing or wrong token");
        return hand_over(Job::Command, target.path.substr(5));
    }
    if (req.method() == http::verb::get && target.path == "/events") {
        auto presented = query_parameter(target.query, "token");
        if (!constant_time_equals(presented ? *presented : bearer_token(req), token))
            return refuse(http::status::forbidden, "Forbidden: missing or wrong token");
        return hand_over(Job::Events, {});
    }
    if (req.method() == http::verb::get && target.path == "/files") {
        if (!constant_time_equals(bearer_token(req), token))
            return refuse(http::status::forbidden, "Forbidden: missing or wrong token");
        return hand_over(Job::Files, target.query);
    }
    if (req.method() == http::verb::get) return send_asset(target);
    refuse(http::status::not_found, "Not found");
}

// Answers from the header alone, then closes: whatever body the request has is not read, only dropped
// for a moment so that the client sees the answer.
void Connection::refuse(http::status status, const std::string& why) {
    auto res = std::make_shared<http::response<http::string_body>>(status, parser_ ? version() : 11);
    res->set(http::field::content_type, "application/json");
    res->keep_alive(false);
    res->body() = Json(why).dump();
    res->prepare_payload();
    stream_.expires_after(kWriteLimit);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code error, std::size_t) {
        if (error) return self->close();
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->stream_.expires_after(kRefusalDrain);
        self->drain();
    });
}

void Connection::drain() {
    stream_.async_read_some(net::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code error, std::size_t got) {
                                self->drained_ += got;
                                if (error || self->drained_ > kRefusalDrainBytes) return self->close();
                                self->drain();
                            });
}

// The embedded bytes go out in the coding the client takes, from the loop thread: they are in memory.
void Connection::send_asset(const Target& target) {
    const Request& req = parser_->get();
    const auto accept = req[http::field::accept_encoding];
    auto served =
        serve_encoded_asset(engine_.assets(), target.path, std::string_view(accept.data(), accept.size()));
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, version());
    if (!served.ok()) {
        res->result(http::status::internal_server_error);
        res->set(http::field::content_type, "application/json");
        res->body() = app_error_json_text(served.error());
    } else {
        res->set(http::field::content_type, served->media_type);
        if (served->content_security_policy)
            res->set("Content-Security-Policy", *served->content_security_policy);
        res->set(http::field::vary, "Accept-Encoding");
        if (!served->content_encoding.empty())
            res->set(http::field::content_encoding, served->content_encoding);
        res->body() = std::string(served->body());
    }
    const bool keep = keep_alive();
    res->keep_alive(keep);
    res->prepare_payload();
    stream_.expires_after(kWriteLimit);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, keep](beast::error_code error, std::size_t) {
                          if (error) return self->close();
                          self->stream_.expires_never();
                          if (!keep) return self->close();
                          self->next_request();
                      });
}

void Connection::hand_over(Job job, std::string detail) {
    const std::uint64_t limit = engine_.limits().body_bytes;
    if (parser_->content_length().value_or(0) > limit)
        return refuse(http::status::payload_too_large, "Request body too large");
    parser_->body_limit(limit);
    engine_.post_page_work([self = shared_from_this(), job, detail = std::move(detail)] {
        try {
            self->serve(job, detail);
        } catch (...) {
            report_current_exception();
            self->close();
        }
    });
}

void Connection::serve(Job job, const std::string& detail) {
    SocketStream io(socket_, kReadLimit, kWriteLimit);
    bool keep = false;
    switch (job) {
        case Job::Command:
            keep = serve_command(io, detail);
            break;
        case Job::Events:
            keep = serve_events(io);
            break;
        case Job::Files:
            keep = serve_files(io, detail);
            break;
    }
    after_reply(keep);
}

void Connection::after_reply(bool keep) {
    if (handed_back_) return;
    if (!keep || engine_.stopping()) return close();
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->next_request(); });
}

void Connection::close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

std::optional<Answer> Connection::wait_for(std::future<Answer>& answered) const {
    while (answered.wait_for(kStopCheck) != std::future_status::ready) {
        if (engine_.stopping()) return std::nullopt;
    }
    return answered.get();
}

// Reads up to `size` bytes of the body into `into`; 0 once the body is whole, or on a failure, which
// sets `error`. A body of declared length is taken from what the header's read brought along and then
// straight from the socket, never past its end, so the request sent behind it stays for the loop. A
// chunked body goes through the parser, which takes out its framing and judges its size.
std::size_t Connection::read_body(SocketStream& io, char* into, std::size_t size, beast::error_code& error) {
    if (parser_->chunked()) {
        if (parser_->is_done()) return 0;
        Request& req = parser_->get();
        req.body().data = into;
        req.body().size = size;
        http::read(io, buffer_, *parser_, error);
        if (error == http::error::need_buffer) error = {};
        return size - req.body().size;
    }
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, body_left_));
    if (size == 0) {
        body_read_ = true;
        return 0;
    }
    std::size_t got = 0;
    if (buffer_.size() > 0) {
        got = std::min(size, buffer_.size());
        std::memcpy(into, buffer_.data().data(), got);
        buffer_.consume(got);
    } else {
        got = io.read_some(net::buffer(into, size), error);
        if (error == net::error::eof) error = http::error::partial_message;
        if (error) return 0;
    }
    body_left_ -= got;
    if (body_left_ == 0) body_read_ = true;
    return got;
}

// The body is read into one buffer sized from Content-Length with simdjson's padding after it, so it is
// parsed where it lies and large arguments are read from the parse without a copy. A command's streamed
// list that comes after all its other arguments is not held: the command starts once the list opens and
// takes its elements as they arrive, read straight into the buffer the stream fills.
bool Connection::serve_command(SocketStream& io, const std::string& name) {
    Request& req = parser_->get();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
        static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        beast::error_code error;
        net::write(io, net::buffer(go_on), error);
        if (error) return false;
    }
    ShellBridge& bridge = engine_.bridge();
    const std::size_t declared = static_cast<std::size_t>(parser_->content_length().value_or(0));
    body_left_ = parser_->chunked() ? 0 : declared;
    // `text` holds the body's first `filled` bytes; past them, up to its size, lies room that was cleared
    // once, only a receive ahead of the body, for the next receive to fill.
    std::string text;
    std::size_t filled = 0;
    auto reserve_whole = [&] {
        text.reserve(std::min<std::size_t>(declared, kMaxReserve) + simdjson::SIMDJSON_PADDING);
        advise_huge_pages(text.data(), text.capacity());
    };
    std::optional<ShellBridge::StreamedArgument> streamable = bridge.streamed_argument(name);
    std::optional<ListStartScan> scan;
    // A body whose list may be streamed is reserved whole only once it is known not to be.
    if (streamable)
        scan.emplace(streamable->key);
    else
        reserve_whole();
    // The parser receives as much as its buffer has room for, and at least 512 bytes: a chunked body is
    // given the whole room, for receives of a useful size, which goes back once it is read.
    if (parser_->chunked()) buffer_.reserve(buffer_.max_size());
    StartedStream started;
    beast::error_code error;
    for (;;) {
        std::size_t got = 0;
        if (started.streamed) {
            const std::span<char> room = started.streamed->room();
            got = read_body(io, room.data(), room.size(), error);
            started.streamed->commit(got);
        } else {
            if (filled == text.size()) {
                const std::size_t step =
                    parser_->chunked()
                        ? kBodyRead
                        : static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, kBodyRead));
                if (step == 0) {
                    body_read_ = true;
                    break;
                }
                const std::size_t wanted = text.size() + step + simdjson::SIMDJSON_PADDING;
                if (text.capacity() < wanted) text.reserve(std::max(text.capacity() * 2, wanted));
                text.resize(text.size() + step);
            }
            got = read_body(io, text.data() + filled, text.size() - filled, error);
            filled += got;
            if (scan && got > 0) {
                const auto state = scan->scan(std::string_view(text.data(), filled));
                if (state == ListStartScan::State::Found) {
                    text.resize(filled);
                    started = start_stream(bridge, name, *streamable, scan->bracket(), declared, text);
                }
                if (state != ListStartScan::State::Looking && !started.streamed) reserve_whole();
                if (state != ListStartScan::State::Looking) scan.reset();
            }
        }
        if (got == 0 || error) break;
    }
    if (!started.streamed) text.resize(filled);
    if (parser_->chunked()) buffer_.shrink_to_fit();
    const bool read = !error;
    if (started.streamed) {
        started.streamed->finish(read);
        std::optional<Answer> answer = wait_for(started.answered);
        if (!answer || !read) return false;
        if (auto failure = started.streamed->settle()) {
            if (failure->not_json)
                return send_text(io, http::status::bad_request, Json(kNotJsonText).dump(), keep_alive());
            return send_text(
                io, http::status::bad_request,
                app_error_json_text(AppError{codes::kValidation, repeated_member_text(*failure, name)}),
                keep_alive());
        }
        if (answer->pieces) return send_pieces(io, std::move(answer->pieces), keep_alive());
        return send_text(io, answer->ok ? http::status::ok : http::status::bad_request,
                         std::move(answer->text), keep_alive());
    }
    if (error == http::error::body_limit) {
        // Answered from the loop, which lets the rest of the body drain before it closes.
        handed_back_ = true;
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            self->refuse(http::status::payload_too_large, "Request body too large");
        });
        return false;
    }
    if (!read) return false;
    std::variant<Json, std::shared_ptr<const ArgumentsDocument>> args = Json::object();
    if (!text.empty()) {
        ParsedArguments parsed = parse_command_document(std::move(text));
        if (parsed.not_json)
            return send_text(io, http::status::bad_request, Json(kNotJsonText).dump(), keep_alive());
        if (parsed.document)
            args = std::move(parsed.document);
        else if (parsed.value)
            args = std::move(*parsed.value);
        else
            return send_text(
                io, http::status::bad_request,
                app_error_json_text(AppError{codes::kValidation, repeated_member_text(parsed, name)}),
                keep_alive());
    }
    auto channel = std::make_shared<PromiseChannel>();
    auto answered = channel->future();
    const bool known = std::visit(
        [&](auto&& value) { return bridge.call(name, std::move(value), std::make_shared<Reply>(channel)); },
        std::move(args));
    if (!known)
        return send_text(io, http::status::not_found, Json(command_not_found_text(name)).dump(),
                         keep_alive());
    std::optional<Answer> answer = wait_for(answered);
    if (!answer) return false;
    if (answer->pieces) return send_pieces(io, std::move(answer->pieces), keep_alive());
    return send_text(io, answer->ok ? http::status::ok : http::status::bad_request, std::move(answer->text),
                     keep_alive());
}

bool Connection::send_text(SocketStream& io, http::status status, std::string&& body, bool keep) {
    http::response<http::string_body> res{status, version()};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(keep);
    res.body() = std::move(body);
    res.prepare_payload();
    beast::error_code error;
    http::write(io, res, error);
    return !error && keep;
}

// An answer written piece by piece goes out as it is written, each piece one chunk, through one reused
// buffer, instead of being held whole; what the pieces hold is freed, and the memory handed back, once
// they are sent. It is never compressed: over loopback that costs far more than it saves. A client of
// HTTP/1.0, which knows no chunks, gets the bytes as they are and the end of the connection.
bool Connection::send_pieces(SocketStream& io, ReplyPieces pieces, bool keep) {
    const bool chunked = version() >= 11;
    if (!chunked) keep = false;
    http::response<http::empty_body> res{http::status::ok, version()};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(keep);
    if (chunked) res.chunked(true);
    http::response_serializer<http::empty_body> head(res);
    beast::error_code error;
    http::write_header(io, head, error);
    const auto started = std::chrono::steady_clock::now();
    std::string buffer;
    std::size_t sent = 0;
    for (bool more = true; more && !error;) {
        buffer.clear();
        more = pieces(buffer);
        if (buffer.empty()) continue;
        if (chunked)
            net::write(io, http::make_chunk(net::buffer(buffer)), error);
        else
            net::write(io, net::buffer(buffer), error);
        sent += buffer.size();
    }
    if (!error && chunked) net::write(io, http::make_chunk_last(), error);
    pieces = nullptr;
    buffer = std::string();
    release_memory_after(std::chrono::steady_clock::now() - started, sent);
    return !error && keep;
}

bool Connection::serve_events(SocketStream& io) {
    EventHub& hub = engine_.events();
    auto subscriber = hub.subscribe();
    struct Leave {
        EventHub& hub;
        std::shared_ptr<EventHub::Subscriber> subscriber;
        ~Leave() { hub.unsubscribe(subscriber); }
    } leave{hub, subscriber};
    http::response<http::empty_body> res{http::status::ok, version()};
    res.set(http::field::content_type, "text/event-stream");
    res.set(http::field::cache_control, "no-cache");
    res.keep_alive(false);
    res.chunked(true);
    http::response_serializer<http::empty_body> head(res);
    beast::error_code error;
    http::write_header(io, head, error);
    static const std::string hello = ": connected\n\n";
    static const std::string ping = ": keep-alive\n\n";
    if (!error) net::write(io, http::make_chunk(net::buffer(hello)), error);
    std::string frames_text;
    while (!error && !hub.closed() && !engine_.stopping() && !peer_closed(socket_)) {
        auto frames = hub.take(subscriber, kKeepAliveEvery);
        if (hub.closed()) break;
        frames_text.clear();
        for (const auto& frame : frames)
            frames_text += frame;
        net::write(io, http::make_chunk(net::buffer(frames.empty() ? ping : frames_text)), error);
    }
    if (!error) net::write(io, http::make_chunk_last(), error);
    return false;
}

// GET /files: the folder listing of the in-page file chooser; 400 with the reason as a JSON string. It
// reads the disk, so it runs on a worker.
bool Connection::serve_files(SocketStream& io, const std::string& query) {
    const char* home = std::getenv("HOME");
    auto listing = list_folder(query_parameter(query, "path"), home && *home ? home : "/");
    if (!listing.ok())
        return send_text(io, http::status::bad_request, Json(listing.error().message).dump(), keep_alive());
    return send_text(io, http::status::ok, listing->dump(), keep_alive());
}

}  // namespace

Result<int> BrowserServer::Engine::bind(int port) {
    raise_open_file_limit();
    beast::error_code error;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(net::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        if (port == 0) return make_app_error(codes::kIo, "Could not bind a port on 127.0.0.1");
        return make_app_error_owned(codes::kIo, "Could not bind 127.0.0.1:" + std::to_string(port));
    }
    const int bound = acceptor_.local_endpoint().port();
    // Set before the first connection can be served: the Host check reads it.
    server_.port_ = bound;
    page_workers_ = std::make_unique<ThreadPool>(kPageThreads, kReadyThreads);
    keep_running_.emplace(loop_.get_executor());
    accept();
    for (std::size_t i = 0; i < kLoopThreads; ++i)
        loop_threads_.emplace_back([this] { loop_.run(); });
    return bound;
}

void BrowserServer::Engine::accept() {
    acceptor_.async_accept(net::make_strand(loop_), [this](beast::error_code error, tcp::socket socket) {
        if (stopping_ || !acceptor_.is_open()) return;
        if (!error) {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            const int handle = socket.native_handle();
            if (enrol(handle)) std::make_shared<Connection>(*this, std::move(socket))->next_request();
        }
        accept();
    });
}

bool BrowserServer::Engine::enrol(int socket) {
    std::lock_guard lock(sockets_mutex_);
    if (stopping_ || sockets_.size() >= kMaxConnections) return false;
    sockets_.insert(socket);
    return true;
}

void BrowserServer::Engine::forget(int socket) {
    std::lock_guard lock(sockets_mutex_);
    sockets_.erase(socket);
}

void BrowserServer::Engine::stop() {
    {
        std::lock_guard lock(sockets_mutex_);
        if (stopping_.exchange(true)) return;
        // Wakes every thread that waits on a connection: the loop's operations end, and so do a worker's
        // reads and writes.
        for (int socket : sockets_)
            ::shutdown(socket, SHUT_RDWR);
    }
    net::post(loop_, [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
    });
    keep_running_.reset();
    loop_.stop();
}

void BrowserServer::Engine::join() {
    std::lock_guard lock(join_mutex_);
    for (auto& thread : loop_threads_)
        if (thread.joinable()) thread.join();
    page_workers_.reset();
}

Status EventHub::deliver(const std::string& name, const std::string& payload_json) {
    std::string frame = "event: " + name + "\ndata: " + payload_json + "\n\n";
    {
        std::lock_guard lock(mutex_);
        for (auto& subscriber : subscribers_)
            subscriber->pending.push_back(frame);
    }
    ready_.notify_all();
    return ok_status();
}

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
    return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard lock(mutex_);
    subscribers_.remove(subscriber);
}

std::deque<std::string> EventHub::take(const std::shared_ptr<Subscriber>& subscriber,
                                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !subscriber->pending.empty(); });
    std::deque<std::string> frames;
    if (!closed_) frames.swap(subscriber->pending);
    return frames;
}

void EventHub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

bool EventHub::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::string make_session_token() {
    auto bytes = random_bytes(32);
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

bool constant_time_equals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

BrowserServer::BrowserServer(const FrontEndAssets& assets, ShellBridge& bridge,
                             std::shared_ptr<EventHub> events, std::string token, BrowserServerLimits limits)
    : assets_(assets),
      bridge_(bridge),
      events_(std::move(events)),
      token_(std::move(token)),
      limits_(limits) {}

BrowserServer::~BrowserServer() {
    stop();
    if (engine_) engine_->join();
}

Result<int> BrowserServer::bind(int port) {
    if (engine_) return make_app_error(codes::kIo, "The server is already bound");
    auto engine = std::make_unique<Engine>(*this);
    auto bound = engine->bind(port);
    if (!bound.ok()) return bound.error();
    port_ = *bound;
    engine_ = std::move(engine);
    return port_;
}

void BrowserServer::run() {
    {
        std::unique_lock lock(run_mutex_);
        if (!engine_) return;
        stopped_changed_.wait(lock, [this] { return stopping_; });
    }
    engine_->join();
}

void BrowserServer::stop() {
    {
        std::lock_guard lock(run_mutex_);
        stopping_ = true;
    }
    stopped_changed_.notify_all();
    if (events_) events_->close();
    if (engine_) engine_->stop();
}

std::string BrowserServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

}  // namespace quorvel
