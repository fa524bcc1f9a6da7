// Browser mode over a one-page front end and a test's own commands: index.html (kept brotli- and
// gzip-coded, as the embedded front end is), the bridge to the commands, and the server on a free
// loopback port, run on a thread of its own until stopped. For the shell's tests of the server itself.
#pragma once

#include "shell/browser_server.h"

#include <memory>
#include <string>
#include <thread>

namespace quorvel::testing {

class PageServer {
  public:
    PageServer();
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Where the test adds its commands, before start().
    CommandRegistry& registry() { return registry_; }
    // Binds a free port with `limits` and serves; false when no port could be bound.
    bool start(BrowserServerLimits limits = {});
    // Stops the server and waits for its thread; also done on destruction.
    void stop();

    BrowserServer& server() { return *server_; }
    int port() const { return port_; }
    AppHandle& app() { return app_; }
    // index.html as it is, and its brotli and gzip codings.
    const std::string& page() const { return page_; }
    const std::string& brotli_page() const { return packed_; }
    const std::string& gzip_page() const { return gzipped_; }

  private:
    std::string page_, packed_, gzipped_;
    FrontEndAssets assets_;
    CommandRegistry registry_;
    AppContext context_;
    std::shared_ptr<EventHub> events_;
    AppHandle app_;
    std::unique_ptr<ShellBridge> bridge_;
    std::unique_ptr<BrowserServer> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace quorvel::testing
