// The executable started in browser mode as a child process with environment variables of the test's
// choosing, its standard output and error in files, and the address it prints once it serves.
#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::testing {

class ServingProcess {
  public:
    // `err` empty sends standard error to `out` as well. `port` is the port argument, empty for none.
    // Spawned, never forked: this process's threads may hold locks a forked child would wait on.
    ServingProcess(const std::map<std::string, std::string>& environment, const std::filesystem::path& out,
                   const std::filesystem::path& err = {}, const std::string& port = "--port 0") {
        std::vector<std::string> argv = {QUORVEL_EXECUTABLE, "--serve"};
        std::istringstream words(port);
        for (std::string word; words >> word;)
            argv.push_back(word);
        SpawnOptions options;
        for (const auto& [name, value] : environment)
            options.environment[name] = value;
        options.out = out;
        options.err = err;
        pid_ = spawn_process(argv, options);
    }
    ~ServingProcess() { kill_now(); }
    ServingProcess(const ServingProcess&) = delete;
    ServingProcess& operator=(const ServingProcess&) = delete;

    pid_t pid() const { return pid_; }
    // SIGKILL, then the child is reaped.
    void kill_now() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // The exit status once the child has ended within `limit`, or nothing.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
};

// The port and token from "Quorvel is running at http://127.0.0.1:PORT/?token=TOKEN" once `output` holds
// that line, within `limit`.
inline std::optional<std::pair<int, std::string>> serving_address(const std::filesystem::path& output,
                                                                  std::chrono::seconds limit) {
    static const std::regex line(
        R"(Quorvel is running at http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))");
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::smatch found;
        const std::string text = read_file(output);
        if (std::regex_search(text, found, line)) return std::pair(std::stoi(found[1]), found[2].str());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace quorvel::testing
