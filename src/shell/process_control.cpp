// Re-exec of /proc/self/exe. Descriptors other than the standard three are closed on exec, so a
// listening socket of browser mode is free again for the new process.
#include "shell/process_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {
namespace {

std::mutex& args_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& saved_args() {
    static std::vector<std::string> args;
    return args;
}

void close_descriptors_on_exec() {
    std::error_code ec;
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2) fds.push_back(fd);
    }
    for (int fd : fds) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

void remember_process_arguments(int argc, char** argv) {
    std::lock_guard lock(args_mutex());
    saved_args().assign(argv, argv + argc);
}

Status restart_process() {
    std::vector<std::string> args;
    {
        std::lock_guard lock(args_mutex());
        args = saved_args();
    }
    if (args.empty()) args.push_back("quorvel");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    close_descriptors_on_exec();
    execv("/proc/self/exe", argv.data());
    return make_app_error_owned(codes::kIo, std::string("Failed to restart: ") + std::strerror(errno));
}

}  // namespace quorvel
