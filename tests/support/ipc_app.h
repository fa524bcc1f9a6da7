// The whole application in browser mode inside this process: every command, a fresh data folder set up
// as at start-up, and a loopback HTTP client for POST /ipc. Tests and benchmarks drive the main road
// through it exactly as the page does.
#pragma once

#include "core/db_handle.h"
#include "shell/browser_server.h"
#include "support/fake_salesforce.h"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Client;
}

namespace quorvel::testing {

struct IpcAnswer {
    int status = 0;
    std::string body;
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

// POST /ipc/{command} to a server on 127.0.0.1:`port` with its token.
IpcAnswer post_ipc(int port, const std::string& token, const std::string& command, const std::string& body);

}  // namespace quorvel::testing
