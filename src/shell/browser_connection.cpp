// A browser-mode connection on the loop: reading a request's header against a deadline, refusing it or
// answering a public file from the header alone, and handing the page's requests to a worker.
#include "shell/browser_connection.h"

#include "core/panic.h"

#include <boost/asio/post.hpp>

#include <limits>
#include <utility>
#include <variant>

namespace quorvel::browser {
namespace {

// After a refusal, what the client still sends is read and dropped for this long before the connection
// closes, so that the refusal reaches it instead of a reset.
constexpr auto kRefusalDrain = std::chrono::seconds(1);
constexpr std::size_t kRefusalDrainBytes = 1 << 20;

}  // namespace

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
        if (auto refusal = header_read_refusal(error)) return refuse(refusal->status, refusal->why);
        return close();
    }
    stream_.expires_never();
    route();
}

void Connection::route() {
    Routing routing = route_request(parser_->get(), engine_.port(), engine_.token());
    if (auto* refusal = std::get_if<Refusal>(&routing)) return refuse(refusal->status, refusal->why);
    if (auto* page = std::get_if<PageRequest>(&routing)) {
        if (page->job == Job::Events) {
            events_subscriber_ = engine_.events().try_subscribe(kMaxEventStreams);
            if (!events_subscriber_)
                return refuse(http::status::service_unavailable,
                              "Too many event streams are open (" + std::to_string(kMaxEventStreams) +
                                  "): close other Quorvel tabs or windows, then reload this page");
        }
        return hand_over(page->job, std::move(page->detail));
    }
    send_asset(std::get<AssetRequest>(routing).target);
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
    if (parser_->content_length().value_or(0) > limit) {
        const Refusal refusal = body_too_large();
        return refuse(refusal.status, refusal.why);
    }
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

void Connection::close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace quorvel::browser
