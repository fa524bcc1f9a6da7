// The HTTP client every outside call goes through: a small interface (so tests substitute fakes or a
// loopback server) and its libcurl implementation. Every request has a connect timeout and a total
// timeout, TLS peers are always verified, and header values marked sensitive never reach a log or an
// error text.
#pragma once

#include "core/app_error.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

struct HttpHeader {
    std::string name;
    std::string value;
    bool sensitive = false;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
    // Overrides the client's total timeout for this request (token calls use a shorter one).
    std::optional<std::chrono::milliseconds> total_timeout;
    // Set when a header could not be added; sending the request then fails with this text.
    std::optional<std::string> invalid;
};

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, of the final reply
    std::string body;

    // The first header of that name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{120000};
    // Redirects followed per request; 0 follows none. Credentials are never sent to another host.
    long max_redirects = 10;
};

// Total timeout of calls to an OAuth token endpoint.
inline constexpr std::chrono::milliseconds kTokenCallTimeout{30000};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // The reply, whatever its status; an AppError ("API_ERROR") whose message is the transport's own
    // description when nothing came back.
    virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// Each send uses its own easy handle, so one client may be used from several threads.
std::shared_ptr<HttpClient> make_curl_http_client(HttpClientOptions options = {});

// "Authorization: Bearer {token}", marked sensitive.
HttpRequest& add_bearer_auth(HttpRequest& request, std::string_view token);
// An invalid header name or value does not fail here: it makes the request fail when sent.
HttpRequest& add_request_header(HttpRequest& request, std::string_view name, std::string_view value);
// application/x-www-form-urlencoded body and its Content-Type.
HttpRequest& set_form_body(HttpRequest& request,
                           const std::vector<std::pair<std::string, std::string>>& fields);

// Form encoding: ASCII letters, digits and "*-._" stay, a space becomes "+", every other byte "%XX".
std::string form_urlencode(std::string_view text);

// The body decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string read_response_text(const HttpResponse& response);

// "400 Bad Request"; "599 <unknown status code>" for a number without a standard reason phrase.
std::string status_text(int status);

// Streaming a large reply piece by piece (model downloads): no total timeout, only a stall limit.
struct HttpStreamOptions {
    std::chrono::milliseconds connect_timeout{15000};
    // No byte for this long fails the transfer (whole seconds, at least one).
    std::chrono::milliseconds stall_timeout{60000};
    long max_redirects = 10;
};

// What a streaming send reports to. Any error it returns stops the transfer and is the send's answer.
class HttpStreamSink {
  public:
    virtual ~HttpStreamSink() = default;
    // The final reply's status and headers, before its first body byte (or after an empty body).
    virtual Status on_reply(int status, const std::vector<std::pair<std::string, std::string>>& headers) = 0;
    virtual Status on_piece(std::string_view piece) = 0;
    // Called about once a second while the transfer runs, bytes arriving or not.
    virtual Status on_tick() { return ok_status(); }
};

struct HttpStreamFailure {
    // Request: nothing was answered; Stream: the body broke off (a stall, or shorter than its
    // Content-Length); Sink: the sink's own error, unchanged.
    enum class Stage { Request, Stream, Sink };
    Stage stage = Stage::Request;
    AppError error;  // API_ERROR with the transport's description, or the sink's error
};

// Sends `request` (GET, redirects followed, no content decoding) and streams the reply into `sink`.
// Nothing when the whole body arrived.
std::optional<HttpStreamFailure> send_http_stream(const HttpRequest& request, HttpStreamSink& sink,
                                                  const HttpStreamOptions& options = {});

}  // namespace quorvel
