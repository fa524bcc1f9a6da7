// Inside the HTTP client: the libcurl handles as owned values, its one-time start, and what the whole-reply
// and streaming transfers share of reading a reply.
#pragma once

#include "core/app_error.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::http_internal {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

inline void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's header callback: `user` is the reply's header list, cleared at each new status line.
size_t write_header(char* data, size_t size, size_t count, void* user);

// libcurl's callbacks are C: nothing may be thrown through them. A callback that cannot go on (no memory
// left for the body or the headers, a check that threw) ends the transfer, the reason kept for the
// answer. The reason for the exception being handled; throws only when even that finds no memory.
AppError callback_failure();

}  // namespace quorvel::http_internal
