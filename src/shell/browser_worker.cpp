// A browser-mode connection on a worker: the page's call, event stream or folder listing. A call's body
// is read, the command started and its one answer waited for and written; the connection then goes back
// to the loop for its next request.
#include "shell/browser_connection.h"

#include "core/json_arguments.h"
#include "core/memory_release.h"
#include "core/streamed_records.h"
#include "shell/folder_listing.h"

#include <poll.h>
#include <sys/socket.h>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::browser {
namespace {

constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
// A body is read in receives of up to this much, into the buffer that keeps it.
constexpr std::size_t kBodyRead = 256 * 1024;
// A body's declared length reserves at most this much up front; a longer one grows as it arrives.
constexpr std::size_t kMaxReserve = std::size_t{1} << 30;
// How often a thread waiting for a command's answer looks whether the server is stopping.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

const char* const kNotJsonText = "The request body is not valid JSON";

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

// Whether the client has closed its side, as seen without taking any byte of a request.
bool peer_closed(int socket) {
    pollfd watched{socket, POLLIN | POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    char byte;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// The pieces of an answer, each written on a thread of its own while the one before it is sent. At most
// two buffers exist: the one being sent and the one being written.
class PiecesAhead {
  public:
    explicit PiecesAhead(ReplyPieces pieces) : pieces_(std::move(pieces)), thread_([this] { run(); }) {}
    PiecesAhead(const PiecesAhead&) = delete;
    PiecesAhead& operator=(const PiecesAhead&) = delete;
    ~PiecesAhead() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Hands `piece` back for reuse and takes the next one; false once every piece was taken.
    bool take(std::string& piece) {
        std::unique_lock lock(mutex_);
        if (piece.capacity() > 0) spare_.push_back(std::move(piece));
        piece = std::string();
        changed_.notify_all();
        changed_.wait(lock, [&] { return !ready_.empty() || done_; });
        if (ready_.empty()) return false;
        piece = std::move(ready_.front());
        ready_.pop_front();
        return true;
    }
    // Whether the pieces ended as they should, rather than with a failure while one was written.
    bool whole() const {
        std::lock_guard lock(mutex_);
        return done_ && !failed_;
    }

  private:
    void run() {
        for (bool more = true; more;) {
            std::string piece;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || !spare_.empty() || made_ < 2; });
                if (stopped_) return;
                if (spare_.empty()) {
                    ++made_;
                } else {
                    piece = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            piece.clear();
            bool failed = false;
            try {
                more = pieces_(piece);
            } catch (...) {
                failed = true;
                more = false;
            }
            {
                std::lock_guard lock(mutex_);
                if (failed)
                    failed_ = true;
                else
                    ready_.push_back(std::move(piece));
                done_ = !more;
            }
            changed_.notify_all();
        }
    }

    ReplyPieces pieces_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    std::vector<std::string> spare_;
    int made_ = 0;
    bool done_ = false;
    bool failed_ = false;
    bool stopped_ = false;
    std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace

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

std::optional<Answer> Connection::wait_for(std::future<Answer>& answered, Reply* reply) const {
    while (answered.wait_for(kStopCheck) != std::future_status::ready) {
        if (engine_.stopping()) return std::nullopt;
        // A page that went away takes its answer with it; the command hears so and may stop early.
        if (reply && peer_closed(socket_)) {
            reply->drop();
            return std::nullopt;
        }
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
    // A body past the limit, declared or found so in its chunks, is answered 413 from the loop, which
    // lets the rest of the body drain before it closes.
    auto refuse_too_large = [this] {
        handed_back_ = true;
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            const Refusal refusal = body_too_large();
            self->refuse(refusal.status, refusal.why);
        });
        return false;
    };
    if (started.streamed) {
        started.streamed->finish(read);
        std::optional<Answer> answer = wait_for(started.answered);
        if (!answer) return false;
        if (error == http::error::body_limit) return refuse_too_large();
        if (!read) return false;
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
    if (error == http::error::body_limit) return refuse_too_large();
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
    auto reply = std::make_shared<Reply>(channel);
    const bool known =
        std::visit([&](auto&& value) { return bridge.call(name, std::move(value), reply); }, std::move(args));
    if (!known)
        return send_text(io, http::status::not_found, Json(command_not_found_text(name)).dump(),
                         keep_alive());
    std::optional<Answer> answer = wait_for(answered, reply.get());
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

// An answer written piece by piece goes out as it is written, each piece one chunk, instead of being held
// whole: the next piece is written on a thread of its own while the last one goes out, through two
// buffers that take turns, so that writing the text and the client's reading of it overlap. What the
// pieces hold is freed, and the memory handed back, once they are sent. It is never compressed: over
// loopback that costs far more than it saves. A client of HTTP/1.0, which knows no chunks, gets the bytes
// as they are and the end of the connection.
bool Connection::send_pieces(SocketStream& io, ReplyPieces pieces, bool keep) {
    const bool chunked = version() >= 11;
    if (!chunked) keep = false;
    http::response<http::empty_body> res{http::status::ok, version()};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(keep);
    if (chunked) res.chunked(true);
    http::response_serializer<http::empty_body> head(res);
    const auto started = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    bool whole = false;
    {
        // The first piece is written while the header goes out.
        PiecesAhead ahead(std::move(pieces));
        beast::error_code error;
        http::write_header(io, head, error);
        for (std::string piece; !error && ahead.take(piece);) {
            if (piece.empty()) continue;
            if (chunked)
                net::write(io, http::make_chunk(net::buffer(piece)), error);
            else
                net::write(io, net::buffer(piece), error);
            sent += piece.size();
        }
        whole = !error && ahead.whole();
        if (whole && chunked) net::write(io, http::make_chunk_last(), error);
        whole = whole && !error;
    }
    release_memory_after(std::chrono::steady_clock::now() - started, sent);
    return whole && keep;
}

bool Connection::serve_events(SocketStream& io) {
    EventHub& hub = engine_.events();
    struct Leave {
        EventHub& hub;
        std::shared_ptr<EventHub::Subscriber> subscriber;
        ~Leave() { hub.unsubscribe(subscriber); }
    } leave{hub, std::exchange(events_subscriber_, nullptr)};
    const std::shared_ptr<EventHub::Subscriber>& subscriber = leave.subscriber;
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

}  // namespace quorvel::browser
