// The engine of browser mode: the accept loop, the loop threads, the page's worker threads and the list
// of open connections. Shared by the server, which starts and stops it, and the connections it serves.
#pragma once

#include "core/runtime.h"
#include "shell/browser_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

namespace quorvel {
namespace browser {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The loop threads only parse headers and write small or in-memory answers; two keep one slow
// handler from holding up every other connection.
constexpr std::size_t kLoopThreads = 2;
// Threads for requests that carry the token: the page's calls, its event stream and its folder
// listings. Started as calls arrive; a few before the back end loads, since starting a thread waits
// while a library is being loaded.
constexpr std::size_t kPageThreads = 256;
constexpr std::size_t kReadyThreads = 8;
// Open /events streams: each holds a worker thread for as long as it is open, so past this many a new
// one is refused (503) and the page's calls always find a thread. The tabs of one browser share one
// stream, so this is a machine full of browsers.
constexpr std::size_t kMaxEventStreams = 32;
static_assert(kMaxEventStreams < kPageThreads / 2);
// Open connections past this are closed as they are accepted.
constexpr std::size_t kMaxConnections = 4096;

}  // namespace browser

// What the connections share: the accept loop, the loop threads, the page's worker threads and the
// list of open connections, so that stopping can end every one of them.
class BrowserServer::Engine {
  public:
    explicit Engine(BrowserServer& server) : server_(server) {}
    ~Engine() { join(); }

    Result<int> bind(int port);
    void stop();
    // Waits for the loop and worker threads to end; after stop().
    void join();

    bool stopping() const { return stopping_; }
    int port() const { return server_.port_; }
    const std::string& token() const { return server_.token_; }
    ShellBridge& bridge() { return server_.bridge_; }
    EventHub& events() { return *server_.events_; }
    const FrontEndAssets& assets() const { return server_.assets_; }
    const BrowserServerLimits& limits() const { return server_.limits_; }
    void post_page_work(std::function<void()> job) { page_workers_->post(std::move(job)); }

    // Every open connection's socket, shut at stop so that nothing waits on it.
    bool enrol(int socket);
    void forget(int socket);

  private:
    void accept();

    BrowserServer& server_;
    std::atomic<bool> stopping_{false};
    std::mutex sockets_mutex_;
    std::unordered_set<int> sockets_;
    browser::net::io_context loop_{static_cast<int>(browser::kLoopThreads)};
    std::optional<browser::net::executor_work_guard<browser::net::io_context::executor_type>> keep_running_;
    browser::tcp::acceptor acceptor_{loop_};
    std::vector<std::thread> loop_threads_;
    std::mutex join_mutex_;
    // Last, so that it is joined first: its jobs hold connections, which use the members above.
    std::unique_ptr<ThreadPool> page_workers_;
};

}  // namespace quorvel
