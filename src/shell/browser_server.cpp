// The loopback server of browser mode, on Boost.Beast over Boost.Asio. Event-loop threads read every
// connection's request line and headers against a deadline, answer the page's public files and every
// refusal themselves, and hand a request that carries the token to a worker thread, which reads its
// body, waits for the command's one answer and writes it; the connection then goes back to the loop to
// wait for its next request. A stranger's connection therefore never holds a thread, and the body of a
// request that is refused is never read.
//
// This file is the engine and the server around it. The refusal rules are browser_routing.cpp, the
// target's decoding browser_target.cpp, a connection's loop side browser_connection.cpp and its worker
// side browser_worker.cpp, the event streams' hub event_hub.cpp.
#include "shell/browser_server.h"

#include "shell/browser_connection.h"
#include "shell/browser_engine.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <memory>
#include <utility>

namespace quorvel {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using browser::Connection;
using browser::kLoopThreads;
using browser::kMaxConnections;
using browser::kPageThreads;
using browser::kReadyThreads;
using tcp = net::ip::tcp;

// Lets the process hold as many sockets as the system allows it, for a page beside many strangers.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 16);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

Result<int> BrowserServer::Engine::bind(int port) {
    raise_open_file_limit();
    beast::error_code error;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(net::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        if (port == 0) return make_app_error(codes::kIo, "Could not bind a port on 127.0.0.1");
        return make_app_error_owned(codes::kIo, "Could not bind 127.0.0.1:" + std::to_string(port));
    }
    const int bound = acceptor_.local_endpoint().port();
    // Set before the first connection can be served: the Host check reads it.
    server_.port_ = bound;
    page_workers_ = std::make_unique<ThreadPool>(kPageThreads, kReadyThreads);
    keep_running_.emplace(loop_.get_executor());
    accept();
    for (std::size_t i = 0; i < kLoopThreads; ++i)
        loop_threads_.emplace_back([this] { loop_.run(); });
    return bound;
}

void BrowserServer::Engine::accept() {
    acceptor_.async_accept(net::make_strand(loop_), [this](beast::error_code error, tcp::socket socket) {
        if (stopping_ || !acceptor_.is_open()) return;
        if (!error) {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            const int handle = socket.native_handle();
            if (enrol(handle)) std::make_shared<Connection>(*this, std::move(socket))->next_request();
        }
        accept();
    });
}

bool BrowserServer::Engine::enrol(int socket) {
    std::lock_guard lock(sockets_mutex_);
    if (stopping_ || sockets_.size() >= kMaxConnections) return false;
    sockets_.insert(socket);
    return true;
}

void BrowserServer::Engine::forget(int socket) {
    std::lock_guard lock(sockets_mutex_);
    sockets_.erase(socket);
}

void BrowserServer::Engine::stop() {
    {
        std::lock_guard lock(sockets_mutex_);
        if (stopping_.exchange(true)) return;
        // Wakes every thread that waits on a connection: the loop's operations end, and so do a worker's
        // reads and writes.
        for (int socket : sockets_)
            ::shutdown(socket, SHUT_RDWR);
    }
    net::post(loop_, [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
    });
    keep_running_.reset();
    loop_.stop();
}

void BrowserServer::Engine::join() {
    std::lock_guard lock(join_mutex_);
    for (auto& thread : loop_threads_)
        if (thread.joinable()) thread.join();
    page_workers_.reset();
}

BrowserServer::BrowserServer(const FrontEndAssets& assets, ShellBridge& bridge,
                             std::shared_ptr<EventHub> events, std::string token, BrowserServerLimits limits)
    : assets_(assets),
      bridge_(bridge),
      events_(std::move(events)),
      token_(std::move(token)),
      limits_(limits) {}

BrowserServer::~BrowserServer() {
    stop();
    if (engine_) engine_->join();
}

Result<int> BrowserServer::bind(int port) {
    if (engine_) return make_app_error(codes::kIo, "The server is already bound");
    auto engine = std::make_unique<Engine>(*this);
    auto bound = engine->bind(port);
    if (!bound.ok()) return bound.error();
    port_ = *bound;
    engine_ = std::move(engine);
    return port_;
}

void BrowserServer::run() {
    {
        std::unique_lock lock(run_mutex_);
        if (!engine_) return;
        stopped_changed_.wait(lock, [this] { return stopping_; });
    }
    engine_->join();
}

void BrowserServer::stop() {
    {
        std::lock_guard lock(run_mutex_);
        stopping_ = true;
    }
    stopped_changed_.notify_all();
    if (events_) events_->close();
    if (engine_) engine_->stop();
}

std::string BrowserServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

}  // namespace quorvel
