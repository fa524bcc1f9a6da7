// The one-page browser-mode server of the shell's tests.
#include "support/page_server.h"

#include "shell/asset_codec.h"

namespace quorvel::testing {

// The asset entry points into packed_ and gzipped_ without owning the bytes, so neither string may
// change afterwards.
PageServer::PageServer() {
    page_ = "<!doctype html><title>Quorvel</title>";
    packed_ = brotli_compress(page_);
    gzipped_ = gzip_compress(page_);
    assets_.entries.push_back({"/index.html", reinterpret_cast<const unsigned char*>(packed_.data()),
                               packed_.size(), page_.size(),
                               reinterpret_cast<const unsigned char*>(gzipped_.data()), gzipped_.size()});
}

// A std::thread destroyed while still joinable ends the process.
PageServer::~PageServer() {
    stop();
}

bool PageServer::start(BrowserServerLimits limits) {
    context_ = build_app_context(assets_);
    events_ = std::make_shared<EventHub>();
    app_ = AppHandle{events_, std::make_shared<StateRegistry>()};
    bridge_ = std::make_unique<ShellBridge>(context_, registry_, app_);
    server_ = std::make_unique<BrowserServer>(assets_, *bridge_, events_, make_session_token(), limits);
    // Port 0 lets the system choose. Binding before the thread starts means port_ is set when
    // start() returns, and a failure leaves no thread behind.
    auto port = server_->bind(0);
    if (!port.ok()) return false;
    port_ = *port;
    thread_ = std::thread([this] { server_->run(); });
    return true;
}

// The checks cover a server never started and a thread already joined.
void PageServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace quorvel::testing
