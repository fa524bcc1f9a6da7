// Browser mode: the front end and the command bridge behind a loopback HTTP/1.1 server. Static files
// need no token; POST /ipc/{command}, GET /events and GET /files need the session token. Host and Origin
// must be the server's own. Every reply is framed (a length or chunks), so a kept-alive connection can
// carry the next request at once; a request that will be refused is answered from its header alone.
#pragma once

#include "core/events.h"
#include "shell/assets.h"
#include "shell/bridge.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel {

// Fans events out to every open /events stream, in emit order.
class EventHub : public EventSink {
  public:
    struct Subscriber {
        std::deque<std::string> pending;  // formatted "event: ...\ndata: ...\n\n" frames
    };

    Status deliver(const std::string& name, const std::string& payload_json) override;

    std::shared_ptr<Subscriber> subscribe();
    // subscribe, unless `most` streams are subscribed already: then none.
    std::shared_ptr<Subscriber> try_subscribe(std::size_t most);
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

// Limits of what one request may bring, and how long a connection may take to bring it.
struct BrowserServerLimits {
    // The request line and header block together; past it the answer is 431.
    std::uint32_t header_bytes = 64 * 1024;
    // A request body; past it the answer is 413. Far above any export a user makes (a million records
    // of twenty fields is about 400 MB as JSON).
    std::uint64_t body_bytes = std::uint64_t{2} << 30;
    // From a connection's first moment, or the end of its previous reply, to the end of its next
    // request's header block; a connection that has not sent it by then is closed.
    std::chrono::milliseconds header_time{5000};
};

class BrowserServer {
  public:
    BrowserServer(const FrontEndAssets& assets, ShellBridge& bridge, std::shared_ptr<EventHub> events,
                  std::string token, BrowserServerLimits limits = {});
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

    class Engine;

  private:
    const FrontEndAssets& assets_;
    ShellBridge& bridge_;
    std::shared_ptr<EventHub> events_;
    std::string token_;
    BrowserServerLimits limits_;
    int port_ = 0;
    // Made at bind, with the threads that answer the page's first requests already started, so they are
    // there before the back end loads.
    std::unique_ptr<Engine> engine_;
    std::mutex run_mutex_;
    std::condition_variable stopped_changed_;
    bool stopping_ = false;
};

}  // namespace quorvel
