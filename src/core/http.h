// The HTTP client every outside call goes through: a small interface (so tests substitute fakes or a
// loopback server) and its libcurl implementation. Every request has a connect timeout and a total
// timeout, TLS peers are always verified, and header values marked sensitive never reach a log or an
// error text.
#pragma once

#include "core/app_error.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sockaddr;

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

    // Limits and checks of this request alone (reading web pages uses them; other callers leave them unset).
    // The body may hold this many bytes after content decoding: more fails the request (too_large), or,
    // with truncate_body, ends the transfer there and answers the part read.
    std::optional<size_t> max_body_bytes;
    bool truncate_body = false;
    // Sees the final reply's status and headers before its body; an error stops the transfer (rejected)
    // and is the answer. A reply the client follows as a redirect is not shown.
    std::function<Status(int status, const std::vector<std::pair<std::string, std::string>>& headers)>
        check_reply;
    // The transfer stops when this passes (timeout), whatever the total timeout says.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Read while the transfer runs: once set, the transfer stops (aborted).
    const std::atomic<bool>* abort = nullptr;
    // Sees every address a socket is about to be opened to, after name resolution; an error refuses that
    // socket (refused) and is the answer when no other address connects. Behind a proxy the sockets go
    // to the proxy, so this sees each local resolution of the target host instead, before anything is
    // sent, and the proxy is the one the environment names (its no_proxy list included). A request with
    // this check follows no redirects: the caller sees each one and decides.
    std::function<Status(const sockaddr* address)> check_address;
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

// What ended a request that got no complete reply, read from libcurl's result and the request's checks.
enum class HttpFailureKind {
    timeout,      // the total timeout, the connect timeout or the request's deadline ran out
    certificate,  // the peer's certificate chain could not be verified
    connect,      // no connection: the host did not resolve or refused, or nothing answered
    refused,      // check_address refused every address
    rejected,     // check_reply refused the reply
    too_large,    // the body passed max_body_bytes
    aborted,      // the abort flag was set
    other,
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::other;
    // The final reply's status and headers had come in: the body is what failed.
    bool replied = false;
    // Some of the request went out on a connection; false only when that is known not to have happened
    // (the request failed before it was started, or libcurl wrote none of it).
    bool sent = true;
    // API_ERROR with the transport's description, or the error of check_address or check_reply unchanged.
    AppError error;
};

// A reply (whatever its status), or why there is none.
struct HttpOutcome {
    std::optional<HttpResponse> response;
    HttpFailure failure;  // when there is no response
};

// One request with libcurl, honouring every per-request limit and check, telling failures apart.
HttpOutcome send_http_request(const HttpRequest& request, const HttpClientOptions& options = {});

// Whether a request that got no reply may have reached the server: false when none of it was written or
// no connection was made (nothing resolved or answered, a refused address, a failed handshake).
bool may_have_been_sent(const HttpFailure& failure);

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // The reply, whatever its status; an AppError ("API_ERROR") whose message is the transport's own
    // description when nothing came back.
    virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
    // The same, telling failures apart. A client that cannot tell them apart reports every failure as
    // `other`, which counts as possibly sent.
    virtual HttpOutcome exchange(const HttpRequest& request);
};

// One client may be used from several threads; its plain GETs go out on connections its earlier GETs left
// open (a few idle handles are kept), every other request on a connection of its own.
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
