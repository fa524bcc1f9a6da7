// Connections the HTTP client keeps open: the GETs of one client follow one another on one connection,
// and every write opens its own, so a write is never sent again on a connection that closed under it.
#include "core/http.h"
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {
namespace {

// Answers every request on a loopback port with 200, keeping each connection open, and counts the
// connections it accepted. The body is "ok" for the path /x and the request's own path for any other.
class KeepAliveServer {
  public:
    KeepAliveServer() {
        const testing::LoopbackListener listener = testing::listen_on_loopback();
        listener_ = listener.fd;
        port_ = listener.port;
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~KeepAliveServer() {
        stopping_ = true;
        acceptor_.join();
        for (auto& t : connections_)
            t.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
    int accepted() const { return accepted_; }

  private:
    void accept_loop() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            ++accepted_;
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        std::string pending;
        char buffer[4096];
        while (!stopping_) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            for (;;) {
                const auto head_end = pending.find("\r\n\r\n");
                if (head_end == std::string::npos) break;
                size_t body = 0;
                if (auto at = pending.find("Content-Length: "); at != std::string::npos && at < head_end)
                    body = std::stoul(pending.substr(at + 16));
                if (pending.size() < head_end + 4 + body) break;
                const size_t target_at = pending.find(' ') + 1;
                const std::string target =
                    pending.substr(target_at, pending.find(' ', target_at) - target_at);
                pending.erase(0, head_end + 4 + body);
                const std::string text = target == "/x" ? "ok" : target;
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                          std::to_string(text.size()) + "\r\n\r\n" + text;
                if (::write(fd, reply.data(), reply.size()) < 0) break;
            }
        }
        ::close(fd);
    }
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // only the acceptor adds to it
};

TEST(HttpReuseTest, GetsShareOneConnectionAndEveryWriteOpensItsOwn) {
    struct Case {
        const char* method;
        bool body;
        int connections;  // for five requests, one after another
    };
    for (const Case& c :
         {Case{"GET", false, 1}, Case{"POST", true, 5}, Case{"PATCH", true, 5}, Case{"DELETE", false, 5}}) {
        KeepAliveServer server;
        auto client = make_curl_http_client();
        for (int i = 0; i < 5; ++i) {
            HttpRequest request;
            request.method = c.method;
            request.url = server.url();
            if (c.body) request.body = "{}";
            auto sent = client->send(request);
            ASSERT_TRUE(sent.ok()) << c.method << ": " << sent.error().message;
            EXPECT_EQ(sent->status, 200);
            EXPECT_EQ(sent->body, "ok");
        }
        EXPECT_EQ(server.accepted(), c.connections) << c.method;
    }
}

TEST(HttpReuseTest, GetsFromSeveralThreadsAtOnceEachGetTheirAnswer) {
    KeepAliveServer server;
    auto client = make_curl_http_client();
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    // Each request names its thread and turn, so an answer handed to the wrong caller shows.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string path = "/x/" + std::to_string(t) + "/" + std::to_string(i);
                HttpRequest request;
                request.url = server.url() + path.substr(2);
                auto sent = client->send(request);
                if (sent.ok() && sent->body == path) ++answered;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(answered, 160);
}

// Only a failure after some of the request went out leaves a write in doubt: one stopped before it
// started, or one that found nobody listening, was never sent; one the server took and never answered
// may have been acted on.
TEST(HttpReuseTest, AFailureSaysWhetherTheRequestMayHaveBeenSent) {
    const LoopbackListener silent = listen_on_loopback();  // takes connections, never reads or answers
    ASSERT_GE(silent.fd, 0);
    const LoopbackListener probe = listen_on_loopback();
    ASSERT_GE(probe.fd, 0);
    const std::string nobody = "http://127.0.0.1:" + std::to_string(probe.port) + "/x";
    ::close(probe.fd);
    const std::atomic<bool> aborted{true};
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> shape;
        bool may_have_been_sent;
    };
    const std::vector<Case> cases = {
        {"its deadline passed before it started",
         [](HttpRequest& r) { r.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1); },
         false},
        {"it was cancelled before it started", [&](HttpRequest& r) { r.abort = &aborted; }, false},
        {"nobody listens", [&](HttpRequest& r) { r.url = nobody; }, false},
        {"the server never answers",
         [&](HttpRequest& r) {
             r.url = "http://127.0.0.1:" + std::to_string(silent.port) + "/x";
             r.total_timeout = std::chrono::milliseconds(300);
         },
         true},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.method = "POST";
        request.url = nobody;
        request.body = "{}";
        c.shape(request);
        const HttpOutcome outcome = send_http_request(request);
        ASSERT_FALSE(outcome.response) << c.name;
        EXPECT_EQ(may_have_been_sent(outcome.failure), c.may_have_been_sent) << c.name;
    }
    ::close(silent.fd);
}

}  // namespace
}  // namespace quorvel::testing
