// The opener: a checked address handed as one argument to xdg-open, reaped on a detached thread.
#include "shell/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace quorvel {
namespace {

Status spawn_detached(const std::string& program, const std::string& argument) {
    std::string prog = program;
    std::string arg = argument;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        return make_app_error_owned(codes::kIo, "Failed to start " + program + ": " + std::strerror(rc));
    }
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return ok_status();
}

}  // namespace

bool is_openable_url(std::string_view url) {
    std::string lower(url.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
        if (lower.rfind(prefix, 0) == 0) return url.size() > prefix.size();
    }
    return false;
}

Status open_url(const std::string& url, const std::string& program) {
    if (!is_openable_url(url)) {
        return make_app_error_owned(codes::kValidation,
                                    "Only http, https, mailto and tel addresses can be opened: " + url);
    }
    if (url.find_first_of("\r\n") != std::string::npos) {
        return make_app_error(codes::kValidation, "Addresses cannot contain line breaks");
    }
    return spawn_detached(program, url);
}

Status reveal_path(const std::string& path, const std::string& program) {
    std::error_code ec;
    std::filesystem::path target(path);
    if (path.empty() || !target.is_absolute() || !std::filesystem::exists(target, ec)) {
        return make_app_error_owned(codes::kIo, "No such file: " + path);
    }
    std::filesystem::path folder = std::filesystem::is_directory(target, ec) ? target : target.parent_path();
    return spawn_detached(program, folder.string());
}

}  // namespace quorvel
