// The loopback web site: cpp-httplib servers with scripted replies.
#include "support/web_fixture.h"

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quorvel {

PageFetchOptions LoopbackFetchAccess::loopback(std::chrono::milliseconds request_timeout) {
    PageFetchOptions options;
    options.request_timeout = request_timeout;
    options.loopback_only_ = true;
    return options;
}

}  // namespace quorvel

namespace quorvel::testing {

namespace {

void start(httplib::Server& server, int& port, std::thread& thread) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("web fixture could not bind a loopback port");
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

WebFixture::WebFixture() : http_(std::make_unique<httplib::Server>()) {
    http_->Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { serve(false, &req, &res); });
    start(*http_, http_port_, http_thread_);
}

WebFixture::~WebFixture() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    http_->stop();
    if (http_thread_.joinable()) http_thread_.join();
    if (https_) {
        https_->stop();
        if (https_thread_.joinable()) https_thread_.join();
    }
    if (!cert_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(cert_dir_, ignored);
    }
}

std::string WebFixture::host() const {
    return "127.0.0.1:" + std::to_string(http_port_);
}

std::string WebFixture::url(const std::string& path) const {
    return "http://" + host() + path;
}

std::string WebFixture::https_host() {
    if (!https_) {
        char pattern[] = "/tmp/quorvel-web-fixture-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("web fixture could not make its certificate folder");
        cert_dir_ = pattern;
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
            cert_dir_ + "/key.pem -out " + cert_dir_ + "/cert.pem 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl could not make a certificate");
        https_ = std::make_unique<httplib::SSLServer>((cert_dir_ + "/cert.pem").c_str(),
                                                      (cert_dir_ + "/key.pem").c_str());
        https_->Get(".*",
                    [this](const httplib::Request& req, httplib::Response& res) { serve(true, &req, &res); });
        start(*https_, https_port_, https_thread_);
    }
    return "127.0.0.1:" + std::to_string(https_port_);
}

std::string WebFixture::https_url(const std::string& path) {
    return "https://" + https_host() + path;
}

void WebFixture::set(const std::string& path, WebReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

void WebFixture::redirect(const std::string& path, const std::string& location, int status) {
    WebReply reply = WebFixture::reply(status, "", "");
    reply.headers.emplace_back("Location", location);
    set(path, std::move(reply));
}

std::vector<WebRequest> WebFixture::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t WebFixture::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& request : requests_)
        if (request.path == path) ++n;
    return n;
}

void WebFixture::wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void WebFixture::serve(bool https, const void* raw_request, void* raw_response) {
    const auto& req = *static_cast<const httplib::Request*>(raw_request);
    auto& res = *static_cast<httplib::Response*>(raw_response);
    WebReply reply = WebFixture::reply(404, "<html><body>not here</body></html>");
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.path, req.target, req.get_header_value("User-Agent"), https});
        if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
    }
    if (reply.hang) wait(std::chrono::hours(1));
    if (reply.delay.count() > 0) wait(reply.delay);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name.c_str(), value);
    const std::string type = reply.content_type;
    if (reply.stall_after || reply.chunked) {
        auto body = std::make_shared<std::string>(std::move(reply.body));
        const size_t stall = reply.stall_after.value_or(body->size());
        auto provider = [this, body, stall](size_t offset, httplib::DataSink& sink) {
            if (offset < stall) {
                sink.write(body->data() + offset, std::min<size_t>(stall - offset, 64 * 1024));
                return true;
            }
            if (stall < body->size()) {
                wait(std::chrono::hours(1));
                return false;
            }
            sink.done();
            return true;
        };
        if (reply.chunked) {
            res.set_chunked_content_provider(type.empty() ? "text/html" : type.c_str(), provider);
        } else {
            res.set_content_provider(body->size(), type.empty() ? "text/html" : type.c_str(),
                                     [provider](size_t offset, size_t, httplib::DataSink& sink) mutable {
                                         return provider(offset, sink);
                                     });
        }
        return;
    }
    if (type.empty()) {
        res.body = std::move(reply.body);
    } else {
        res.set_content(reply.body, type.c_str());
    }
}

}  // namespace quorvel::testing
