// Streaming a large reply piece by piece with libcurl (model downloads): no total timeout, a stall limit.
#include "core/http.h"

#include "core/http_curl.h"

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

using http_internal::callback_failure;
using http_internal::CurlEasy;
using http_internal::CurlList;
using http_internal::ensure_curl_initialised;
using http_internal::write_header;

namespace {

struct StreamState {
    HttpStreamSink* sink = nullptr;
    CURL* handle = nullptr;
    std::vector<std::pair<std::string, std::string>> headers;
    bool replied = false;
    std::optional<AppError> sink_error;
    bool out_of_memory = false;  // a callback threw and no error could even be made for it

    bool reply() {
        if (replied) return true;
        replied = true;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        auto answered = sink->on_reply(static_cast<int>(status), headers);
        if (!answered.ok()) sink_error = std::move(answered).error();
        return answered.ok();
    }
};

// As for a whole reply, nothing is thrown through libcurl: a sink or a header that throws ends the stream.
void stop_stream_on_exception(StreamState& state) noexcept {
    try {
        if (!state.sink_error) state.sink_error = callback_failure();
    } catch (...) {
        state.out_of_memory = true;
    }
}

size_t stream_body(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    try {
        if (!state->reply()) return 0;
        auto written = state->sink->on_piece(std::string_view(data, size * count));
        if (!written.ok()) {
            state->sink_error = std::move(written).error();
            return 0;
        }
    } catch (...) {
        stop_stream_on_exception(*state);
        return 0;
    }
    return size * count;
}

size_t stream_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    try {
        return write_header(data, size, count, &state->headers);
    } catch (...) {
        stop_stream_on_exception(*state);
        return 0;
    }
}

int stream_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<StreamState*>(user);
    try {
        auto ticked = state->sink->on_tick();
        if (ticked.ok()) return 0;
        state->sink_error = std::move(ticked).error();
    } catch (...) {
        stop_stream_on_exception(*state);
    }
    return 1;
}

}  // namespace

std::optional<HttpStreamFailure> send_http_stream(const HttpRequest& request, HttpStreamSink& sink,
                                                  const HttpStreamOptions& options) {
    using Stage = HttpStreamFailure::Stage;
    if (request.invalid)
        return HttpStreamFailure{Stage::Request, make_app_error(codes::kApi, *request.invalid)};
    ensure_curl_initialised();
    CurlEasy easy(curl_easy_init());
    if (!easy)
        return HttpStreamFailure{Stage::Request,
                                 make_app_error(codes::kApi, "could not create an HTTP request handle")};
    CURL* h = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {0};
    StreamState state;
    state.sink = &sink;
    state.handle = h;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    const long stall_seconds = std::max<long>(1, static_cast<long>(options.stall_timeout.count() / 1000));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (options.max_redirects > 0) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
        bool plain = request.url.rfind("http://", 0) == 0;
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, plain ? "http,https" : "https");
        curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    curl_slist* raw_list = nullptr;
    for (const auto& header : request.headers) {
        curl_slist* next = curl_slist_append(raw_list, (header.name + ": " + header.value).c_str());
        if (!next) {
            curl_slist_free_all(raw_list);
            return HttpStreamFailure{Stage::Request,
                                     make_app_error(codes::kApi, "could not build the request headers")};
        }
        raw_list = next;
    }
    CurlList list(raw_list);
    if (raw_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, raw_list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, stream_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stream_tick);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);

    CURLcode rc = curl_easy_perform(h);
    if (state.out_of_memory && !state.sink_error)
        state.sink_error = make_app_error(codes::kApi, "the reply could not be read");
    if (state.sink_error) return HttpStreamFailure{Stage::Sink, std::move(*state.sink_error)};
    if (rc != CURLE_OK) {
        std::string text = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc);
        // Headers of a reply came in: the body is what broke off.
        const bool answered = state.replied || !state.headers.empty();
        return HttpStreamFailure{answered ? Stage::Stream : Stage::Request,
                                 make_app_error_owned(codes::kApi, std::move(text))};
    }
    if (!state.reply()) return HttpStreamFailure{Stage::Sink, std::move(*state.sink_error)};
    return std::nullopt;
}

}  // namespace quorvel
