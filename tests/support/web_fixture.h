// A web site on 127.0.0.1 for the page fetcher's tests and benchmarks (and the enrichment crawl's):
// pages with chosen statuses and content types, robots.txt, redirects, slow, hanging and stalling
// replies, oversized bodies, and the same site over HTTPS with a self-signed certificate made at start.
// Every request is recorded, so a test can show that none arrived.
//
// It also holds the one way to make a fetch that may reach loopback: LoopbackFetchAccess, which only
// test and benchmark code links.
#pragma once

#include "web/page_fetcher.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace quorvel {

struct LoopbackFetchAccess {
    // Loopback allowed, every other address refused before a socket is opened.
    static PageFetchOptions loopback(std::chrono::milliseconds request_timeout = std::chrono::seconds(30));
};

}  // namespace quorvel

namespace quorvel::testing {

struct WebReply {
    int status = 200;
    std::string body;
    std::string content_type = "text/html; charset=utf-8";  // "" sends none
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};   // before the reply
    bool hang = false;                    // never reply (until the fixture ends)
    std::optional<size_t> stall_after{};  // send this many body bytes, then nothing more
    bool chunked = false;                 // no Content-Length
};

struct WebRequest {
    std::string path;    // without the query
    std::string target;  // path and query as sent
    std::string user_agent;
    bool https = false;
};

class WebFixture {
  public:
    WebFixture();
    ~WebFixture();
    WebFixture(const WebFixture&) = delete;
    WebFixture& operator=(const WebFixture&) = delete;

    // "127.0.0.1:{port}" (or the HTTPS port).
    std::string host() const;
    std::string https_host();
    // "http://127.0.0.1:{port}{path}"; the HTTPS server starts on first use.
    std::string url(const std::string& path = "/") const;
    std::string https_url(const std::string& path = "/");

    // A path not set answers 404 (robots.txt included).
    void set(const std::string& path, WebReply reply);
    void page(const std::string& path, std::string html) { set(path, reply(200, std::move(html))); }
    void robots(std::string body, int status = 200) {
        set("/robots.txt", reply(status, std::move(body), "text/plain"));
    }
    static WebReply reply(int status, std::string body,
                          std::string content_type = "text/html; charset=utf-8") {
        WebReply out;
        out.status = status;
        out.body = std::move(body);
        out.content_type = std::move(content_type);
        return out;
    }
    // A redirect with this Location, taken as written.
    void redirect(const std::string& path, const std::string& location, int status = 302);

    std::vector<WebRequest> requests() const;
    size_t count(const std::string& path) const;

  private:
    void serve(bool https, const void* request, void* response);
    void wait(std::chrono::milliseconds delay);

    std::unique_ptr<httplib::Server> http_;
    std::unique_ptr<httplib::Server> https_;
    std::thread http_thread_, https_thread_;
    int http_port_ = 0, https_port_ = 0;
    std::string cert_dir_;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::string, WebReply> replies_;
    std::vector<WebRequest> requests_;
};

}  // namespace quorvel::testing
