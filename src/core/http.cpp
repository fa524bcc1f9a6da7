// libcurl implementation of the HTTP client.
#include "core/http.h"

#include "core/ascii_case.h"
#include "core/http_curl.h"
#include "core/http_proxy.h"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

namespace quorvel {

using http_internal::callback_failure;
using http_internal::CurlEasy;
using http_internal::CurlList;
using http_internal::ensure_curl_initialised;
using http_internal::write_header;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What the callbacks of one request share.
struct RequestState {
    const HttpRequest* request = nullptr;
    CURL* handle = nullptr;
    bool follows_redirects = false;
    bool guard_sockets = false;  // false behind a proxy: the sockets go to the proxy
    HttpResponse* response = nullptr;
    bool replied = false;  // the final reply's headers are complete
    bool truncated = false;
    std::optional<HttpFailureKind> stopped;  // set by a callback that ended the transfer
    std::optional<AppError> stop_error;
    std::optional<AppError> refusal;  // the first address check_address refused

    void stop(HttpFailureKind kind, AppError error) {
        if (stopped) return;
        stopped = kind;
        stop_error = std::move(error);
    }
};

std::string size_text(size_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

AppError too_large_error(size_t limit) {
    return make_app_error_owned(codes::kApi, "larger than " + size_text(limit));
}

// A declared length up to this is reserved for the body before it arrives; larger ones grow as they come.
constexpr unsigned long long kReservedBodyLimit = 256ull << 20;
// Bytes reserved after a declared body: the padding simdjson reads past a text's end.
constexpr size_t kBodyPadding = 64;

// Should even the reason find no memory, the kind alone is kept.
void stop_on_exception(RequestState& state) noexcept {
    try {
        state.stop(HttpFailureKind::other, callback_failure());
    } catch (...) {
        if (!state.stopped) state.stopped = HttpFailureKind::other;
    }
}

size_t append_body(RequestState* state, char* data, size_t n) {
    const auto& limit = state->request->max_body_bytes;
    std::string& body = state->response->body;
    if (limit && body.size() + n > *limit) {
        if (state->request->truncate_body) {
            body.append(data, *limit - body.size());
            state->truncated = true;
        } else {
            state->stop(HttpFailureKind::too_large, too_large_error(*limit));
        }
        return 0;
    }
    body.append(data, n);
    return n;
}

size_t checked_body(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<RequestState*>(user);
    try {
        return append_body(state, data, size * count);
    } catch (...) {
        stop_on_exception(*state);
        return 0;
    }
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// At the blank line that ends a reply's headers: the checks on the final reply.
bool headers_complete(RequestState& state) {
    long code = 0;
    curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &code);
    const int status = static_cast<int>(code);
    if (status >= 100 && status < 200) return true;
    if (state.follows_redirects && is_redirect(status) && state.response->header("Location")) return true;
    state.replied = true;
    const HttpRequest& request = *state.request;
    if (auto length = state.response->header("Content-Length")) {
        char* end = nullptr;
        const unsigned long long declared = std::strtoull(length->c_str(), &end, 10);
        if (end != length->c_str()) {
            if (request.max_body_bytes && !request.truncate_body && declared > *request.max_body_bytes) {
                state.stop(HttpFailureKind::too_large, too_large_error(*request.max_body_bytes));
                return false;
            }
            // The body is held in one piece from its first byte, with room for a JSON parser's padding
            // after it, so that it is never copied as it grows nor when it is parsed. A compressed body
            // declares its compressed length, and grows as it comes. A body cut at the request's limit
            // never needs more than the limit, whatever it declares.
            const auto encoding = state.response->header("Content-Encoding");
            const unsigned long long kept =
                request.max_body_bytes ? std::min<unsigned long long>(declared, *request.max_body_bytes)
                                       : declared;
            if (kept <= kReservedBodyLimit && (!encoding || *encoding == "identity"))
                state.response->body.reserve(static_cast<size_t>(kept) + kBodyPadding);
        }
    }
    if (request.check_reply) {
        auto checked = request.check_reply(status, state.response->headers);
        if (!checked.ok()) {
            state.stop(HttpFailureKind::rejected, std::move(checked).error());
            return false;
        }
    }
    return true;
}

size_t checked_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<RequestState*>(user);
    const size_t n = size * count;
    try {
        write_header(data, size, count, &state->response->headers);
        std::string_view line(data, n);
        if ((line == "\r\n" || line == "\n") && !headers_complete(*state)) return 0;
    } catch (...) {
        stop_on_exception(*state);
        return 0;
    }
    return n;
}

int checked_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<RequestState*>(user);
    const HttpRequest& request = *state->request;
    try {
        if (request.abort && request.abort->load()) {
            state->stop(HttpFailureKind::aborted, make_app_error(codes::kApi, "the request was cancelled"));
            return 1;
        }
        if (request.deadline && std::chrono::steady_clock::now() >= *request.deadline) {
            state->stop(HttpFailureKind::timeout, make_app_error(codes::kApi, "Operation timed out"));
            return 1;
        }
    } catch (...) {
        stop_on_exception(*state);
        return 1;
    }
    return 0;
}

curl_socket_t guarded_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* state = static_cast<RequestState*>(user);
    if (state->guard_sockets) {
        try {
            auto checked = state->request->check_address(&address->addr);
            if (!checked.ok()) {
                if (!state->refusal) state->refusal = std::move(checked).error();
                return CURL_SOCKET_BAD;
            }
        } catch (...) {
            stop_on_exception(*state);
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

HttpFailureKind kind_of(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailureKind::timeout;
        case CURLE_PEER_FAILED_VERIFICATION:
            return HttpFailureKind::certificate;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFailureKind::connect;
        default:
            return HttpFailureKind::other;
    }
}

// A failure before the request was started, unless `sent` says libcurl wrote some of it.
HttpOutcome failed(HttpFailureKind kind, AppError error, bool replied = false, bool sent = false) {
    HttpOutcome outcome;
    outcome.failure = HttpFailure{kind, replied, sent, std::move(error)};
    return outcome;
}

// Whether libcurl wrote any of the request's bytes on the handle's last transfer.
bool wrote_request(CURL* h) {
    long bytes = 0;
    return curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &bytes) != CURLE_OK || bytes > 0;
}

// Sends `request` on the easy handle `h`, whose options it sets afresh.
HttpOutcome perform_on(CURL* h, const HttpRequest& request, const HttpClientOptions& options) {
    if (request.invalid) return failed(HttpFailureKind::other, make_app_error(codes::kApi, *request.invalid));
    char error_buffer[CURL_ERROR_SIZE] = {0};
    HttpResponse response;
    RequestState state;
    state.request = &request;
    state.handle = h;
    state.response = &response;

    auto connect_timeout = options.connect_timeout;
    auto total = request.total_timeout.value_or(options.total_timeout);
    if (request.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *request.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return failed(HttpFailureKind::timeout, make_app_error(codes::kApi, "Operation timed out"));
        total = std::min(total, left);
        connect_timeout = std::min(connect_timeout, left);
    }
    if (request.abort && request.abort->load())
        return failed(HttpFailureKind::aborted, make_app_error(codes::kApi, "the request was cancelled"));

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // gzip is what Salesforce compresses with; brotli at its default quality costs a server more than it
    // saves.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    // A large reply (a query's page is megabytes) is taken in receives of this size rather than 16 KiB.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (options.max_redirects > 0) {
        state.follows_redirects = true;
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
        // A redirect never downgrades an https request to plain http.
        bool plain = request.url.rfind("http://", 0) == 0;
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, plain ? "http,https" : "https");
        // Authorization stays with the original host (libcurl's default, stated for clarity).
        curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }

    if (request.check_address) {
        // Redirects would reach hosts the caller never saw: a guarded request follows none itself.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        state.follows_redirects = false;
        http_internal::CurlUrl url(curl_url());
        if (!url || curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK)
            return failed(HttpFailureKind::other,
                          make_app_error(codes::kApi, "URL using bad/illegal format or missing URL"));
        const std::string scheme =
            ascii_lowered(http_internal::url_part(url.get(), CURLUPART_SCHEME).value_or(""));
        const std::string host = http_internal::url_part(url.get(), CURLUPART_HOST).value_or("");
        // The proxy decision is made here and handed to libcurl whole, so both agree on it.
        const std::string proxy = http_internal::environment_proxy(scheme, host);
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        if (proxy.empty()) {
            state.guard_sockets = true;
            curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, guarded_socket);
            curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &state);
        } else {
            char* port = nullptr;
            std::string port_text = scheme == "http" ? "80" : "443";
            if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
                port_text = port;
                curl_free(port);
            }
            if (auto failure = http_internal::check_target_resolution(request, host, port_text)) {
                HttpOutcome outcome;
                outcome.failure = std::move(*failure);
                return outcome;
            }
        }
    }

    curl_slist* raw_list = nullptr;
    CurlList list;
    auto append = [&](const std::string& line) -> bool {
        curl_slist* next = curl_slist_append(raw_list, line.c_str());
        if (!next) return false;
        raw_list = next;
        list.release();
        list.reset(raw_list);
        return true;
    };
    for (const auto& header : request.headers) {
        if (!append(header.name + ": " + header.value))
            return failed(HttpFailureKind::other,
                          make_app_error(codes::kApi, "could not build the request headers"));
    }
    // No "Expect: 100-continue" round trip before a body.
    if (!append("Expect:"))
        return failed(HttpFailureKind::other,
                      make_app_error(codes::kApi, "could not build the request headers"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, raw_list);

    const std::string empty;
    const std::string& method = request.method;
    if (method == "GET" && !request.body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (request.body || method == "POST") {
            const std::string& body = request.body ? *request.body : empty;
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        }
    }

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, checked_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, checked_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
    if (request.deadline || request.abort) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checked_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
    }

    CURLcode rc = curl_easy_perform(h);
    if (state.stopped)
        return failed(*state.stopped,
                      state.stop_error ? std::move(*state.stop_error)
                                       : make_app_error(codes::kApi, "the reply could not be read"),
                      state.replied, wrote_request(h));
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && state.truncated)) {
        if (state.refusal) return failed(HttpFailureKind::refused, std::move(*state.refusal));
        std::string text = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc);
        return failed(kind_of(rc), make_app_error_owned(codes::kApi, std::move(text)), state.replied,
                      wrote_request(h));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    HttpOutcome outcome;
    outcome.response = std::move(response);
    return outcome;
}

HttpOutcome perform_request(const HttpRequest& request, const HttpClientOptions& options) {
    if (request.invalid) return failed(HttpFailureKind::other, make_app_error(codes::kApi, *request.invalid));
    ensure_curl_initialised();
    CurlEasy easy(curl_easy_init());
    if (!easy)
        return failed(HttpFailureKind::other,
                      make_app_error(codes::kApi, "could not create an HTTP request handle"));
    return perform_on(easy.get(), request, options);
}

// Whether a request may go out on a connection an earlier one left open. Only plain GETs: libcurl sends a
// request again on a fresh connection when a reused one turns out closed before any answer, and a write
// sent twice could be made twice. A request whose addresses are checked always connects anew, so each of
// its connections is checked.
bool may_reuse_connection(const HttpRequest& request) {
    return request.method == "GET" && !request.body && !request.check_address;
}

class CurlHttpClient final : public HttpClient {
  public:
    explicit CurlHttpClient(HttpClientOptions options) : options_(options) { ensure_curl_initialised(); }

    Result<HttpResponse> send(const HttpRequest& request) override {
        HttpOutcome outcome = exchange(request);
        if (!outcome.response) return std::move(outcome.failure.error);
        return std::move(*outcome.response);
    }

    // The pages of one query follow one another to the same org: their GETs go out on the connection
    // the page before left open, so a TLS handshake is made once, not once a page.
    HttpOutcome exchange(const HttpRequest& request) override {
        HttpOutcome outcome;
        if (may_reuse_connection(request) && !request.invalid) {
            CurlEasy easy = take_idle();
            if (!easy)
                return failed(HttpFailureKind::other,
                              make_app_error(codes::kApi, "could not create an HTTP request handle"));
            outcome = perform_on(easy.get(), request, options_);
            give_back(std::move(easy));
        } else {
            outcome = perform_request(request, options_);
        }
        return outcome;
    }

  private:
    // A handle keeps its open connections and TLS sessions through curl_easy_reset.
    CurlEasy take_idle() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CurlEasy easy = std::move(idle_.back());
                idle_.pop_back();
                curl_easy_reset(easy.get());
                return easy;
            }
        }
        return CurlEasy(curl_easy_init());
    }
    void give_back(CurlEasy easy) {
        std::lock_guard lock(mutex_);
        if (idle_.size() < kIdleHandles) idle_.push_back(std::move(easy));
    }
    static constexpr std::size_t kIdleHandles = 4;
    HttpClientOptions options_;
    std::mutex mutex_;
    std::vector<CurlEasy> idle_;
};

}  // namespace

HttpOutcome send_http_request(const HttpRequest& request, const HttpClientOptions& options) {
    return perform_request(request, options);
}

bool may_have_been_sent(const HttpFailure& failure) {
    if (!failure.sent) return false;
    switch (failure.kind) {
        case HttpFailureKind::connect:
        case HttpFailureKind::refused:
        case HttpFailureKind::certificate:
            return false;
        default:
            return true;
    }
}

HttpOutcome HttpClient::exchange(const HttpRequest& request) {
    HttpOutcome outcome;
    auto reply = send(request);
    if (reply.ok())
        outcome.response = std::move(*reply);
    else
        outcome.failure.error = std::move(reply).error();
    return outcome;
}

std::shared_ptr<HttpClient> make_curl_http_client(HttpClientOptions options) {
    return std::make_shared<CurlHttpClient>(options);
}

}  // namespace quorvel
