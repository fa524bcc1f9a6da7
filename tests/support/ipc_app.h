// The whole application in browser mode inside this process: every command, a fresh data folder set up
// as at start-up, and a loopback HTTP client for POST /ipc. Tests and benchmarks drive the main road
// through it exactly as the page does.
#pragma once

#include "core/db_handle.h"
#include "shell/browser_server.h"
#include "support/fake_salesforce.h"
#include "support/waiting_reply.h"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Client;
}
namespace quorvel::testing {
class PlainConnection;
}

namespace quorvel::testing {

struct IpcAnswer {
    int status = 0;
    std::string body;
    bool closed = false;  // the reply said "Connection: close"
};

class IpcApp {
  public:
    // Sets the application up in `data_dir` (which must exist) and starts serving on a free port.
    explicit IpcApp(const std::filesystem::path& data_dir);
    ~IpcApp();
    IpcApp(const IpcApp&) = delete;
    IpcApp& operator=(const IpcApp&) = delete;

    int port() const { return port_; }
    const std::string& token() const { return server_->token(); }
    ShellBridge& bridge() { return *bridge_; }
    const DbHandle& db() const;

    // Adds a signed-in connection row `connection_id` for `org`, its token in this process's store.
    void connect(FakeSalesforceOrg& org, const std::string& connection_id);
    // The same for an org at `instance_url` that accepts `token` (one served by another process).
    void connect(const std::string& instance_url, const std::string& connection_id, const std::string& token);

    // POST /ipc/{command} with `body` as it stands.
    IpcAnswer post(const std::string& command, const std::string& body);
    // Calls `command` through the bridge, as the desktop window's page does; the channel has its answer.
    std::shared_ptr<WaitingReply> call(const std::string& command, nlohmann::ordered_json args);

  private:
    AppContext context_;
    FrontEndAssets assets_;
    CommandRegistry registry_;
    std::shared_ptr<EventHub> events_;
    AppHandle app_;
    std::unique_ptr<ShellBridge> bridge_;
    std::unique_ptr<BrowserServer> server_;
    std::thread thread_;
    int port_ = 0;
};

// POST /ipc/{command} to a server on 127.0.0.1:`port` with its token, on a connection of its own that
// the request asks to close.
IpcAnswer post_ipc(int port, const std::string& token, const std::string& command, const std::string& body);

// A client that keeps its connection, as a browser does: each request goes on the connection the last
// reply left open, and each reply is read by its framing (a length or chunks). A reply with neither can
// only end with the connection; it is read so, and unframed() says it happened.
class KeepAliveClient {
  public:
    KeepAliveClient(int port, std::string token);
    ~KeepAliveClient();
    KeepAliveClient(const KeepAliveClient&) = delete;
    KeepAliveClient& operator=(const KeepAliveClient&) = delete;

    IpcAnswer post(const std::string& command, const std::string& body);
    // How many connections the requests so far have needed.
    int connections() const { return connections_; }
    bool unframed() const { return unframed_; }

  private:
    int port_;
    std::string token_;
    std::unique_ptr<PlainConnection> connection_;
    int connections_ = 0;
    bool unframed_ = false;
};

}  // namespace quorvel::testing
