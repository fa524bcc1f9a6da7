// Inside the HTTP client: reading parts of an address with curl's URL parser, the proxy libcurl would
// take from the environment, and the check every local resolution of a target passes behind a proxy.
#pragma once

#include "core/http.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::http_internal {

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part);

// The proxy libcurl would take from the environment for this scheme and host ("" for none).
std::string environment_proxy(const std::string& scheme, const std::string& host);

// Behind a proxy: every address the target resolves to here must pass the check before anything is sent.
std::optional<HttpFailure> check_target_resolution(const HttpRequest& request, const std::string& host,
                                                   const std::string& port);

}  // namespace quorvel::http_internal
