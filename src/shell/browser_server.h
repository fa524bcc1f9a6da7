// Browser mode: the front end and the command bridge behind a loopback HTTP server. Static files need
// no token; POST /ipc/{command} and GET /events need the session token. Host and Origin must be the
// server's own.
#pragma once

#include "core/events.h"
#include "shell/assets.h"
#include "shell/bridge.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
class TaskQueue;
}  // namespace httplib

namespace quorvel {

// Fans events out to every open /events stream, in emit order.
class EventHub : public EventSink {
  public:
    struct Subscriber {
        std::deque<std::string> pending;  // formatted "event: ...\ndata: ...\n\n" frames
    };

    Status deliver(const std::string& name, const std::string& payload_json) override;

    std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
    // Waits up to `timeout` for frames; returns them (empty on timeout or once closed).
    std::deque<std::string> take(const std::shared_ptr<Subscriber>& subscriber,
                                 std::chrono::milliseconds timeout);
    void close();
    bool closed() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::list<std::shared_ptr<Subscriber>> subscribers_;
    bool closed_ = false;
};

// 32 random bytes, base64url without padding.
std::string make_session_token();

// Compares in time that depends only on the lengths.
bool constant_time_equals(const std::string& a, const std::string& b);

class BrowserServer {
  public:
    BrowserServer(const FrontEndAssets& assets, ShellBridge& bridge, std::shared_ptr<EventHub> events,
                  std::string token);
    ~BrowserServer();
    BrowserServer(const BrowserServer&) = delete;
    BrowserServer& operator=(const BrowserServer&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port) and returns the bound port.
    Result<int> bind(int port);
    // Serves until stop(); call after bind().
    void run();
    void stop();

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // "http://127.0.0.1:PORT/?token=TOKEN"
    std::string url() const;

  private:
    void install_routes();

    const FrontEndAssets& assets_;
    ShellBridge& bridge_;
    std::shared_ptr<EventHub> events_;
    std::string token_;
    int port_ = 0;
    std::unique_ptr<httplib::Server> server_;
    // Made with its threads started at bind, so they are there before the back end loads; the server
    // takes it when it starts listening.
    std::unique_ptr<httplib::TaskQueue> ready_queue_;
    std::mutex run_mutex_;
    bool running_ = false;
    bool stopping_ = false;
    std::atomic<bool> listen_returned_{false};
};

}  // namespace quorvel
