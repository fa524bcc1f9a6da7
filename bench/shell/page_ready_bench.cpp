// How long browser mode takes to hand a new tab its page: the HTML and every script and style it names,
// over a fresh loopback connection kept alive between the files, as a browser asking for "br, gzip" receives
// and decodes them. Beside it, the same files served by compressing them again on every request (the way a
// plain body goes out). Target: the page ready in under 300 ms.
#include "shell/browser_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

using namespace quorvel;

namespace {

std::vector<std::string> page_files(const std::string& html) {
    std::vector<std::string> files;
    std::regex ref(R"re((?:src|href)="(/assets/[^"]+\.(?:js|css))")re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it)
        files.push_back((*it)[1]);
    return files;
}

// Milliseconds to fetch the page and its files on one new connection; bytes received (decoded).
std::pair<double, std::size_t> load_page(int port) {
    const auto start = std::chrono::steady_clock::now();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    // As a browser does: the files come on the connection the page came on.
    client.set_keep_alive(true);
    const httplib::Headers accept = {{"Accept-Encoding", "gzip, deflate, br"}};
    auto page = client.Get("/", accept);
    if (!page || page->status != 200) return {-1, 0};
    std::size_t bytes = page->body.size();
    for (const auto& file : page_files(page->body)) {
        auto res = client.Get(file, accept);
        if (!res || res->status != 200) return {-1, 0};
        bytes += res->body.size();
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return {took.count(), bytes};
}

double median_ms(int port, int runs, std::size_t& bytes) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto [ms, got] = load_page(port);
        if (ms < 0) return -1;
        bytes = got;
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    const FrontEndAssets& assets = embedded_front_end_assets();
    CommandRegistry registry;
    AppContext context = build_app_context(assets);
    auto events = std::make_shared<EventHub>();
    AppHandle app{events, std::make_shared<StateRegistry>()};
    ShellBridge bridge(context, registry, app);
    BrowserServer server(assets, bridge, events, make_session_token());
    auto port = server.bind(0);
    if (!port.ok()) return 1;
    std::thread serving([&] { server.run(); });

    // The per-request path: decode the stored file and hand it to the server as a plain body.
    httplib::Server recompressing;
    recompressing.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        auto served = serve_asset(assets, req.path);
        if (!served.ok()) return;
        res.set_content(std::move(served->body), served->media_type);
    });
    const int old_port = recompressing.bind_to_any_port("127.0.0.1");
    std::thread old_serving([&] { recompressing.listen_after_bind(); });
    while (!recompressing.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    constexpr int kRuns = 15;
    std::size_t bytes = 0, old_bytes = 0;
    load_page(*port);  // warm the page cache of the executable's data
    const double ready = median_ms(*port, kRuns, bytes);
    const double old_ready = median_ms(old_port, kRuns, old_bytes);
    std::printf(
        "page ready (html + scripts + styles, br, new connection): %.1f ms median of %d (target < 300 ms)"
        "; %zu bytes decoded\n",
        ready, kRuns, bytes);
    std::printf("same page compressed per request: %.1f ms; stored coding is %.1fx faster\n", old_ready,
                ready > 0 ? old_ready / ready : 0.0);

    recompressing.stop();
    old_serving.join();
    server.stop();
    serving.join();
    return ready >= 0 && old_ready >= 0 ? 0 : 1;
}
