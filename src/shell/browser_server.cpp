// The loopback server of browser mode (cpp-httplib). Command calls wait on their thread for the one
// answer of the dispatcher; event streams hold a thread each.
#include "shell/browser_server.h"

#include "core/clock.h"
#include "core/json_arguments.h"
#include "core/memory_release.h"
#include "core/streamed_records.h"
#include "shell/folder_listing.h"
#include "shell/growing_task_queue.h"
#include "shell/http_connection.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <variant>

namespace quorvel {
namespace {

constexpr std::size_t kServerThreads = 64;
// Threads ready before the back end loads: starting a thread waits while a library is being loaded, so
// the page's first connections are served by these meanwhile.
constexpr std::size_t kReadyThreads = 8;
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
// A body's declared length reserves at most this much up front; a longer one grows as it arrives.
constexpr std::size_t kMaxReserve = std::size_t{1} << 30;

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

// Bodies are handed to a streamed list in pieces this size, not in the library's 4 KiB reads.
constexpr std::size_t kStreamPiece = 64 * 1024;

const char* const kNotJsonText = "The request body is not valid JSON";

void send_json(httplib::Response& res, int status, const std::string& json_text) {
    res.status = status;
    res.set_content(json_text, "application/json");
}

// A command's answer goes out as it is, straight from its text: httplib compresses bodies set with
// set_content for a client that accepts it, and over loopback that costs far more than the bytes it saves
// (brotli at httplib's quality spends minutes on a query result of 70 MB).
void send_answer(httplib::Response& res, int status, std::string&& json_text) {
    res.status = status;
    auto text = std::make_shared<const std::string>(std::move(json_text));
    res.set_content_provider(
        text->size(), "application/json", [text](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(text->data() + offset, std::min(length, text->size() - offset));
        });
}

// An answer written piece by piece goes out as it is written, through one reused buffer, instead of
// being held whole; what the pieces hold is freed, and the memory handed back, once they are sent. The
// length is not known ahead, so the body ends with the connection (httplib compresses chunked bodies,
// which over loopback costs far more than it saves).
void send_pieces(httplib::Response& res, ReplyPieces pieces) {
    struct Sending {
        ReplyPieces pieces;
        std::string buffer;
        std::size_t sent = 0;
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    };
    auto sending = std::make_shared<Sending>();
    sending->pieces = std::move(pieces);
    res.status = 200;
    res.set_content_provider(
        "application/json",
        [sending](size_t, httplib::DataSink& sink) {
            sending->buffer.clear();
            const bool more = sending->pieces(sending->buffer);
            if (!sending->buffer.empty() && !sink.write(sending->buffer.data(), sending->buffer.size()))
                return false;
            sending->sent += sending->buffer.size();
            if (!more) sink.done();
            return true;
        },
        [sending](bool) {
            sending->pieces = nullptr;
            sending->buffer = std::string();
            release_memory_after(std::chrono::steady_clock::now() - sending->started, sending->sent);
        });
}

void forbid(httplib::Response& res, const std::string& why) {
    res.status = 403;
    res.set_content(Json(why).dump(), "application/json");
}

// The embedded bytes go out in the coding the client takes. A body set through a provider of known
// length is sent as it is: httplib compresses only bodies set with set_content, which would spend a
// brotli pass per request on bytes that are already compressed.
void send_asset(const httplib::Request& req, httplib::Response& res, const FrontEndAssets& assets) {
    auto served = serve_encoded_asset(assets, req.path, req.get_header_value("Accept-Encoding"));
    if (!served.ok()) return send_json(res, 500, app_error_json_text(served.error()));
    if (served->content_security_policy)
        res.set_header("Content-Security-Policy", *served->content_security_policy);
    res.set_header("Vary", "Accept-Encoding");
    if (served->content_encoding.empty())
        return res.set_content(std::move(served->plain), served->media_type);
    res.set_header("Content-Encoding", served->content_encoding);
    const std::string_view body = served->stored;
    res.set_content_provider(
        body.size(), served->media_type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, std::min(length, body.size() - offset));
        });
}

// GET /files: the folder listing of the in-page file chooser; 400 with the reason as a JSON string.
void send_folder_listing(const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> path;
    if (req.has_param("path")) path = req.get_param_value("path");
    const char* home = std::getenv("HOME");
    auto listing = list_folder(path, home && *home ? home : "/");
    if (!listing.ok()) return send_json(res, 400, Json(listing.error().message).dump());
    send_json(res, 200, listing->dump());
}

std::string bearer_token(const httplib::Request& req) {
    std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
}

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

}  // namespace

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
                             std::shared_ptr<EventHub> events, std::string token)
    : assets_(assets),
      bridge_(bridge),
      events_(std::move(events)),
      token_(std::move(token)),
      server_(std::make_unique<LoopbackHttpServer>()) {
    server_->new_task_queue = [this]() -> httplib::TaskQueue* {
        if (ready_queue_) return ready_queue_.release();
        return new GrowingTaskQueue(kServerThreads);
    };
    install_routes();
}

BrowserServer::~BrowserServer() {
    stop();
}

Result<int> BrowserServer::bind(int port) {
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return make_app_error(codes::kIo, "Could not bind a port on 127.0.0.1");
    } else {
        if (!server_->bind_to_port("127.0.0.1", port)) {
            return make_app_error_owned(codes::kIo, "Could not bind 127.0.0.1:" + std::to_string(port));
        }
        port_ = port;
    }
    if (!ready_queue_) ready_queue_ = std::make_unique<GrowingTaskQueue>(kServerThreads, kReadyThreads);
    return port_;
}

void BrowserServer::run() {
    {
        std::lock_guard lock(run_mutex_);
        if (stopping_) return;
        running_ = true;
    }
    server_->listen_after_bind();
    listen_returned_ = true;
}

void BrowserServer::stop() {
    bool running;
    {
        std::lock_guard lock(run_mutex_);
        stopping_ = true;
        running = running_;
    }
    if (events_) events_->close();
    if (!running) return;
    // The accept loop may not have started yet; stopping before it runs would leave it running.
    while (!server_->is_running() && !listen_returned_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
}

std::string BrowserServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

void BrowserServer::install_routes() {
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string port = std::to_string(port_);
        const std::string host = req.get_header_value("Host");
        if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
            forbid(res, "Forbidden: unexpected Host");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
                forbid(res, "Forbidden: unexpected Origin");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // The body is read into one buffer sized from Content-Length with simdjson's padding after it, so it
    // is parsed where it lies and large arguments are read from the parse without a copy. A command's
    // streamed list that comes after all its other arguments is not held: the command starts once the
    // list opens and takes its elements as they arrive.
    server_->Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& content_reader) {
        const std::string name = req.matches[1];
        const bool authorised = constant_time_equals(bearer_token(req), token_);
        std::string text;
        const std::size_t declared = req.get_header_value<std::uint64_t>("Content-Length");
        text.reserve(std::min<std::size_t>(declared, kMaxReserve) + simdjson::SIMDJSON_PADDING);
        advise_huge_pages(text.data(), text.capacity());
        std::optional<ShellBridge::StreamedArgument> streamable;
        if (authorised) streamable = bridge_.streamed_argument(name);
        std::optional<ListStartScan> scan;
        if (streamable) scan.emplace(streamable->key);
        StartedStream started;
        std::string piece;
        const bool read = content_reader([&](const char* data, std::size_t length) {
            if (started.streamed) {
                piece.append(data, length);
                if (piece.size() >= kStreamPiece) {
                    started.streamed->push(piece);
                    piece.clear();
                }
                return true;
            }
            if (text.capacity() - text.size() < length + simdjson::SIMDJSON_PADDING)
                text.reserve(
                    std::max(text.capacity() * 2, text.size() + length + simdjson::SIMDJSON_PADDING));
            text.append(data, length);
            if (scan) {
                const auto state = scan->scan(text);
                if (state == ListStartScan::State::Found) {
                    started = start_stream(bridge_, name, *streamable, scan->bracket(), declared, text);
                    piece.reserve(kStreamPiece + CPPHTTPLIB_RECV_BUFSIZ);
                }
                if (state != ListStartScan::State::Looking) scan.reset();
            }
            return true;
        });
        if (started.streamed) {
            if (!piece.empty()) started.streamed->push(piece);
            started.streamed->finish(read);
            Answer answer = started.answered.get();
            if (auto failure = started.streamed->settle()) {
                if (failure->not_json) return send_json(res, 400, Json(kNotJsonText).dump());
                return send_json(
                    res, 400,
                    app_error_json_text(AppError{codes::kValidation, repeated_member_text(*failure, name)}));
            }
            if (answer.pieces) return send_pieces(res, std::move(answer.pieces));
            return send_answer(res, answer.ok ? 200 : 400, std::move(answer.text));
        }
        if (!authorised) return forbid(res, "Forbidden: missing or wrong token");
        std::variant<Json, std::shared_ptr<const ArgumentsDocument>> args = Json::object();
        if (!text.empty()) {
            ParsedArguments parsed = parse_command_document(std::move(text));
            if (parsed.not_json) return send_json(res, 400, Json(kNotJsonText).dump());
            if (parsed.document)
                args = std::move(parsed.document);
            else if (parsed.value)
                args = std::move(*parsed.value);
            else
                return send_json(
                    res, 400,
                    app_error_json_text(AppError{codes::kValidation, repeated_member_text(parsed, name)}));
        }
        auto channel = std::make_shared<PromiseChannel>();
        auto answered = channel->future();
        const bool known = std::visit(
            [&](auto&& value) {
                return bridge_.call(name, std::move(value), std::make_shared<Reply>(channel));
            },
            std::move(args));
        if (!known) return send_json(res, 404, Json(command_not_found_text(name)).dump());
        Answer answer = answered.get();
        if (answer.pieces) return send_pieces(res, std::move(answer.pieces));
        send_answer(res, answer.ok ? 200 : 400, std::move(answer.text));
    });

    server_->Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        std::string presented = req.has_param("token") ? req.get_param_value("token") : bearer_token(req);
        if (!constant_time_equals(presented, token_)) return forbid(res, "Forbidden: missing or wrong token");
        auto subscriber = events_->subscribe();
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, subscriber, first = true](size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    static const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                if (events_->closed()) return false;
                auto frames = events_->take(subscriber, kKeepAliveEvery);
                if (events_->closed()) return false;
                if (frames.empty()) {
                    static const std::string ping = ": keep-alive\n\n";
                    return sink.write(ping.data(), ping.size());
                }
                for (const auto& frame : frames) {
                    if (!sink.write(frame.data(), frame.size())) return false;
                }
                return true;
            },
            [this, subscriber](bool) { events_->unsubscribe(subscriber); });
    });

    server_->Get("/files", [this](const httplib::Request& req, httplib::Response& res) {
        if (!constant_time_equals(bearer_token(req), token_))
            return forbid(res, "Forbidden: missing or wrong token");
        send_folder_listing(req, res);
    });

    server_->Get(
        ".*", [this](const httplib::Request& req, httplib::Response& res) { send_asset(req, res, assets_); });
}

}  // namespace quorvel
