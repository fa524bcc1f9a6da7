// The page fetch: address, robots.txt, the guarded request with its redirects, and the readable text.
#include "web/page_fetcher.h"

#include "core/ascii_case.h"
#include "core/http.h"
#include "core/utf8.h"
#include "core/white_space.h"
#include "web/address_guard.h"
#include "web/readable_text.h"
#include "web/robots_txt.h"
#include "web/strip_tags.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>

#ifndef QUORVEL_BOT_SITE
#define QUORVEL_BOT_SITE "https://quorvel.app/bot"
#endif

namespace quorvel {

namespace {

constexpr int kMaxRedirects = 10;

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::string url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return "";
    std::string out(text);
    curl_free(text);
    return out;
}

// The scheme an address starts with ("name:" before anything else, RFC 3986's letters), or nothing when
// it has none; "host:8080/path" is a host and a port, not a scheme.
std::optional<std::string> address_scheme(std::string_view address) {
    size_t end = 0;
    while (end < address.size() && (std::isalnum(static_cast<unsigned char>(address[end])) ||
                                    address[end] == '+' || address[end] == '-' || address[end] == '.'))
        ++end;
    if (end == 0 || end == address.size() || address[end] != ':' ||
        !std::isalpha(static_cast<unsigned char>(address[0])))
        return std::nullopt;
    std::string_view rest = address.substr(end + 1);
    if (!rest.starts_with("//")) {
        size_t digits = 0;
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
            ++digits;
        if (digits > 0 &&
            (digits == rest.size() || rest[digits] == '/' || rest[digits] == '?' || rest[digits] == '#'))
            return std::nullopt;
    }
    return ascii_lowered(address.substr(0, end));
}

// The trimmed address with its scheme in lower case, "https://" in front when it has none; any scheme
// but http and https is refused.
Result<std::string> normalise_address(std::string_view address) {
    const std::string_view trimmed = trim_unicode_white_space(address);
    const std::optional<std::string> scheme = address_scheme(trimmed);
    if (!scheme) return "https://" + std::string(trimmed);
    if (*scheme != "http" && *scheme != "https")
        return make_app_error_owned(codes::kValidation, "couldn't fetch " + std::string(trimmed) +
                                                            " - only http and https addresses can be read");
    return *scheme + std::string(trimmed.substr(scheme->size()));
}

// The text after the first "://" up to the next "/", which every message names the site by.
std::string host_text(std::string_view address) {
    const size_t scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) return std::string(address);
    std::string_view rest = address.substr(scheme_end + 3);
    if (const size_t next = rest.find("://"); next != std::string_view::npos) rest = rest.substr(0, next);
    return std::string(rest.substr(0, rest.find('/')));
}

std::string incomplete_certificate(const std::string& host) {
    return host +
           " has an incomplete security certificate, so we can't verify it. Browsers paper over this, which "
           "is why "
           "the page opens for you. It's a fault on their server - open it in your browser, copy the text, "
           "and use "
           "\"Paste text\" instead.";
}

std::string rate_limited(const std::string& host, int status) {
    return host + " is rate-limiting us (" + status_text(status) + ") - try again shortly";
}

// The media type of a Content-Type value, lower case, without its parameters.
std::string media_type(std::string_view value) {
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return ascii_lowered(value);
}

enum class Target { robots, page };

// One fetch call: its host text, the networks it may reach and its limits, shared by both requests.
// Each request keeps its own address guard: what robots.txt redirected to says nothing of the page.
struct Fetch {
    std::string address;  // normalised
    std::string host;
    bool allow_private = false;
    const PageFetchOptions& options;
};

struct Followed {
    std::optional<HttpResponse> response;
    std::optional<AppError> error;
    bool unavailable = false;  // a robots.txt that cannot be had counts as allowing everything
};

Followed fail(AppError error) {
    Followed out;
    out.error = std::move(error);
    return out;
}

Followed unavailable() {
    Followed out;
    out.unavailable = true;
    return out;
}

// The user's message for a request that got no complete reply.
Followed transport_failure(const Fetch& fetch, Target target, HttpFailure failure) {
    const std::string& chain = failure.error.message;
    // A robots.txt that cannot be had, for whatever reason, allows the page; only a cancel stops here.
    if (target == Target::robots && failure.kind != HttpFailureKind::aborted) return unavailable();
    switch (failure.kind) {
        case HttpFailureKind::refused:
        case HttpFailureKind::rejected:
            return fail(std::move(failure.error));
        case HttpFailureKind::aborted:
            return fail(make_app_error_owned(codes::kApi, "couldn't fetch " + fetch.host + " - " + chain));
        case HttpFailureKind::too_large:
            if (target == Target::robots) return unavailable();
            return fail(make_app_error_owned(codes::kApi, "failed to read the page: " + chain));
        default:
            break;
    }
    if (failure.replied) {
        if (target == Target::robots) return unavailable();
        return fail(make_app_error_owned(codes::kApi, "failed to read the page: " + chain));
    }
    std::cerr << "[source-material] fetch failed for " << fetch.address << ": " << chain << std::endl;
    switch (failure.kind) {
        case HttpFailureKind::timeout:
            return fail(
                make_app_error_owned(codes::kApi, fetch.host + " took too long to respond (" + chain + ")"));
        case HttpFailureKind::certificate:
            return fail(make_app_error_owned(codes::kApi, incomplete_certificate(fetch.host)));
        case HttpFailureKind::connect:
            return fail(
                make_app_error_owned(codes::kApi, "couldn't connect to " + fetch.host + " - " + chain));
        default:
            return fail(make_app_error_owned(codes::kApi, "couldn't fetch " + fetch.host + " - " + chain));
    }
}

Followed bad_address(const Fetch& fetch, CURLUcode code) {
    const std::string chain = curl_url_strerror(code);
    std::cerr << "[source-material] fetch failed for " << fetch.address << ": " << chain << std::endl;
    return fail(make_app_error_owned(codes::kApi, "couldn't fetch " + fetch.host + " - " + chain));
}

// GET with the redirects followed here, so that every hop's address passes the guard and its scheme is
// checked; one time limit covers all hops of the request.
Followed get_following(const Fetch& fetch, CURLU* start, Target target) {
    CurlUrl url(curl_url_dup(start));
    if (!url) return fail(make_app_error(codes::kApi, "http client error: out of memory"));
    const auto request_deadline = std::chrono::steady_clock::now() + fetch.options.request_timeout;
    const auto deadline =
        fetch.options.deadline ? std::min(request_deadline, *fetch.options.deadline) : request_deadline;
    HttpClientOptions client;
    client.max_redirects = 0;
    client.connect_timeout = fetch.options.request_timeout;
    client.total_timeout = fetch.options.request_timeout;
    AddressGuard guard(fetch.allow_private, fetch.options.loopback_only());
    for (int hop = 0;; ++hop) {
        HttpRequest request;
        request.url = url_part(url.get(), CURLUPART_URL);
        add_request_header(request, "User-Agent", bot_user_agent());
        request.deadline = deadline;
        request.abort = fetch.options.cancel;
        // A refusal names the site as the caller wrote it, or the redirect target it was sent to.
        const std::string hop_host = hop == 0 ? fetch.host : host_text(request.url);
        request.check_address = [&guard, &hop_host](const sockaddr* address) {
            return guard.check(address, hop_host);
        };
        if (target == Target::robots) {
            request.max_body_bytes = kRobotsParseLimit + 1;  // one byte more shows the file was cut
            request.truncate_body = true;
        } else {
            request.max_body_bytes = kMaxPageBytes;
            request.check_reply =
                [&fetch](int status,
                         const std::vector<std::pair<std::string, std::string>>& headers) -> Status {
                if (status < 200 || status > 299) return ok_status();
                std::string type;
                for (const auto& [name, value] : headers)
                    if (ascii_iequals(name, "content-type")) {
                        type = media_type(value);
                        break;
                    }
                if (type.empty() || type == "text/html" || type == "application/xhtml+xml" ||
                    type == "text/plain")
                    return ok_status();
                return make_app_error_owned(codes::kValidation,
                                            fetch.host + " sent a " + type + " file, not a web page");
            };
        }
        HttpOutcome outcome = send_http_request(request, client);
        if (!outcome.response) return transport_failure(fetch, target, std::move(outcome.failure));
        HttpResponse& response = *outcome.response;
        const bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                              response.status == 307 || response.status == 308;
        const auto location = response.header("Location");
        if (!redirect || !location) {
            Followed out;
            out.response = std::move(response);
            return out;
        }
        if (hop >= kMaxRedirects) {
            if (target == Target::robots) return unavailable();
            return fail(make_app_error_owned(codes::kApi, "couldn't fetch " + fetch.host + " - more than " +
                                                              std::to_string(kMaxRedirects) + " redirects"));
        }
        if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, location->c_str(), CURLU_ALLOW_SPACE);
            rc != CURLUE_OK) {
            if (target == Target::robots) return unavailable();
            return bad_address(fetch, rc);
        }
        const std::string scheme = ascii_lowered(url_part(url.get(), CURLUPART_SCHEME));
        if (scheme != "http" && scheme != "https") {
            if (target == Target::robots) return unavailable();
            return fail(make_app_error_owned(
                codes::kApi,
                "couldn't fetch " + fetch.host + " - it redirected to an address that is not http or https"));
        }
    }
}

Status check_robots(const Fetch& fetch, CURLU* page) {
    CurlUrl robots(curl_url_dup(page));
    if (!robots || curl_url_set(robots.get(), CURLUPART_PATH, "/robots.txt", 0) != CURLUE_OK ||
        curl_url_set(robots.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(robots.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return make_app_error(codes::kApi, "http client error: could not build the robots.txt address");
    Followed got = get_following(fetch, robots.get(), Target::robots);
    if (got.error) return std::move(*got.error);
    if (got.unavailable) return ok_status();
    const int status = got.response->status;
    // Rules that cannot be had (4xx, a failing server, a rate limit) allow everything: the page's own
    // request then speaks for the site.
    if (status < 200 || status > 299) return ok_status();
    std::string path = url_part(page, CURLUPART_PATH);
    if (const std::string query = url_part(page, CURLUPART_QUERY); !query.empty()) path += "?" + query;
    if (robots_allows(read_response_text(*got.response), kBotName, path)) return ok_status();
    return make_app_error_owned(
        codes::kValidation, fetch.host +
                                " asks automated tools not to fetch that page (robots.txt). Open it in your "
                                "browser, copy the text, and use \"Paste text\" instead.");
}

Status check_status(const Fetch& fetch, int status) {
    if (status >= 200 && status <= 299) return ok_status();
    const std::string& host = fetch.host;
    if (status == 401 || status == 403)
        return make_app_error_owned(codes::kApi,
                                    host + " blocked the request (" + status_text(status) +
                                        "). Many sites refuse automated fetching - open it in your "
                                        "browser, copy the text, and use \"Paste text\" instead.");
    if (status == 404)
        return make_app_error_owned(codes::kApi,
                                    "that page wasn't found on " + host + " (404) - check the address");
    if (status == 429) return make_app_error_owned(codes::kApi, rate_limited(host, status));
    return make_app_error_owned(codes::kApi, host + " returned " + status_text(status));
}

}  // namespace

std::string bot_user_agent() {
    return std::string(kBotName) + "/0.1 (+" QUORVEL_BOT_SITE ")";
}

Result<FetchedPage> fetch_page_text(std::string_view address, AddressOrigin origin) {
    return fetch_page_text(address, origin, PageFetchOptions{});
}

Result<FetchedPage> fetch_page_text(std::string_view address, AddressOrigin origin,
                                    const PageFetchOptions& options) {
    QV_TRY_ASSIGN(std::string normalised, normalise_address(address));
    Fetch fetch{std::move(normalised), "", origin == AddressOrigin::typed_by_user, options};
    fetch.host = host_text(fetch.address);

    CurlUrl url(curl_url());
    if (!url) return make_app_error(codes::kApi, "http client error: out of memory");
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, fetch.address.c_str(), CURLU_ALLOW_SPACE);
        rc != CURLUE_OK)
        return std::move(*bad_address(fetch, rc).error);

    QV_TRY_STATUS(check_robots(fetch, url.get()));
    Followed got = get_following(fetch, url.get(), Target::page);
    if (got.error) return std::move(*got.error);
    QV_TRY_STATUS(check_status(fetch, got.response->status));

    const std::string body = read_response_text(*got.response);
    Article article = extract_article(body);
    std::string text = std::move(article.text);
    const size_t extracted = trim_unicode_white_space(text).size();
    if (extracted < 200) {
        std::string stripped = strip_tags_text(body);
        if (extracted < stripped.size()) text = std::move(stripped);
    }
    if (trim_unicode_white_space(text).empty())
        return make_app_error_owned(codes::kValidation, "no readable text found on that " + fetch.host +
                                                            " page - it may be mostly images or scripted");

    FetchedPage page;
    const std::string_view title = trim_unicode_white_space(article.title);
    if (!title.empty()) {
        page.title = std::string(title);
    } else if (article.site_name) {
        page.title = *article.site_name;
    } else {
        page.title = fetch.host;
    }
    page.text = std::move(text);
    return page;
}

}  // namespace quorvel
