// What a local process without the token can make browser mode hold: the executable is started in browser
// mode and, from other sockets, given an unauthenticated body of 512 MiB, a header line of 256 MiB with no
// end, and 200 slow plus 200 idle connections while the page's own calls go on beside them.
// Targets: each of the first two raises the app's peak RSS by less than 64 MiB; with the strangers open,
// every call of the page is answered within a second.
#include "support/ipc_app.h"

#include "common/process_stats.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifndef QUORVEL_EXECUTABLE
#error "QUORVEL_EXECUTABLE names the built quorvel executable"
#endif

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

struct RunningApp {
    pid_t pid = -1;
    int port = 0;
    std::string token;
};

RunningApp start_app(const fs::path& data_dir) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    setenv("QUORVEL_DATA_DIR", data_dir.c_str(), 1);
    setenv("QUORVEL_KEYRING", "memory", 1);
    const char* argv[] = {QUORVEL_EXECUTABLE, "--serve", nullptr};
    RunningApp app;
    const int spawned =
        posix_spawn(&app.pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) return {};
    std::string text;
    char buffer[512];
    const std::regex line(R"(Quorvel is running at http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))");
    std::smatch found;
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
        if (std::regex_search(text, found, line)) {
            app.port = std::stoi(found[1]);
            app.token = found[2];
            break;
        }
    }
    close(out[0]);
    return app;
}

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// Sends `head`, then up to `bytes` of filler, as fast as the server takes them; returns what it took
// before it closed the connection or stopped reading.
std::size_t flood(int port, const std::string& head, std::size_t bytes) {
    const int fd = connect_to(port);
    if (fd < 0) return 0;
    std::size_t sent = 0;
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
        const std::string filler(1 << 20, 'a');
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (sent < bytes && Clock::now() < deadline) {
            const ssize_t n = ::send(fd, filler.data(), std::min(filler.size(), bytes - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(fd);
    return sent;
}

double peak_growth_mib(pid_t pid, long idle_kib) {
    return (bench::status_kib("VmHWM:", pid) - idle_kib) / 1024.0;
}

}  // namespace

int main() {
    const fs::path data = fs::temp_directory_path() / ("quorvel-hostile-" + std::to_string(getpid()));
    fs::create_directories(data);
    RunningApp app = start_app(data);
    if (app.port == 0) {
        std::fprintf(stderr, "the app did not start in browser mode\n");
        return 1;
    }
    const std::string host = "Host: 127.0.0.1:" + std::to_string(app.port) + "\r\n";
    testing::KeepAliveClient page(app.port, app.token);
    if (page.post("list_connections", "{}").status != 200) {
        std::fprintf(stderr, "the page's first call failed\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bool all_met = true;
    auto report = [&](const char* what, double figure, const char* unit, double target) {
        const bool met = figure < target;
        all_met = all_met && met;
        std::printf("%s: %.1f %s (target < %.0f %s) %s\n", what, figure, unit, target, unit,
                    met ? "met" : "NOT met");
        std::fflush(stdout);
    };

    long idle = bench::status_kib("VmRSS:", app.pid);
    bench::reset_peak(app.pid);
    const std::size_t body_bytes = std::size_t{512} << 20;
    const std::size_t taken = flood(app.port,
                                    "POST /ipc/list_connections HTTP/1.1\r\n" + host +
                                        "Content-Length: " + std::to_string(body_bytes) + "\r\n\r\n",
                                    body_bytes);
    std::printf("unauthenticated body: %zu of %zu bytes taken before the server closed\n", taken, body_bytes);
    report("peak RSS growth for an unauthenticated 512 MiB body", peak_growth_mib(app.pid, idle), "MiB", 64);

    idle = bench::status_kib("VmRSS:", app.pid);
    bench::reset_peak(app.pid);
    const std::size_t line_bytes = std::size_t{256} << 20;
    const std::size_t line_taken = flood(app.port, "GET / HTTP/1.1\r\n" + host + "X-Long: ", line_bytes);
    std::printf("endless header line: %zu of %zu bytes taken before the server closed\n", line_taken,
                line_bytes);
    report("peak RSS growth for a 256 MiB header line", peak_growth_mib(app.pid, idle), "MiB", 64);

    // 200 strangers that send nothing and 200 that send a header a byte every 200 ms, reopening when
    // closed, while the page calls every 100 ms.
    std::atomic<bool> done{false};
    std::vector<int> idle_sockets;
    for (int i = 0; i < 200; ++i)
        idle_sockets.push_back(connect_to(app.port));
    std::thread slow([&] {
        std::vector<int> sockets(200, -1);
        while (!done) {
            for (int& fd : sockets) {
                if (fd < 0) {
                    fd = connect_to(app.port);
                    const std::string start = "GET / HTTP/1.1\r\nX-Slow: ";
                    if (fd >= 0) ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                } else if (::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) {
                    ::close(fd);
                    fd = -1;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (int fd : sockets)
            if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double worst_ms = 0;
    int failed = 0;
    const char* commands[] = {"list_connections", "list_data_pools", "list_saved_queries"};
    for (int i = 0; i < 60; ++i) {
        const auto started = Clock::now();
        auto answer = page.post(commands[i % 3], "{}");
        worst_ms =
            std::max(worst_ms, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (answer.status != 200) ++failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    done = true;
    slow.join();
    for (int fd : idle_sockets)
        if (fd >= 0) ::close(fd);
    std::printf("page calls beside 200 slow and 200 idle strangers: 60 calls, %d failed\n", failed);
    report("slowest page call beside the strangers", worst_ms, "ms", 1000);

    kill(app.pid, SIGTERM);
    waitpid(app.pid, nullptr, 0);
    fs::remove_all(data);
    return all_met && failed == 0 ? 0 : 1;
}
