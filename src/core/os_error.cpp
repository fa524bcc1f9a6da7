// The operating system's description of a failure, with its number.
#include "core/os_error.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

namespace {

std::string described(const std::string& text, int number) {
    // The system's "No space left on device" reads as a fault of a device; what the user can act on is
    // that the disk is full.
    if (number == ENOSPC) return "the disk is full (" + text + ", os error " + std::to_string(number) + ")";
    return text + " (os error " + std::to_string(number) + ")";
}

}  // namespace

std::string os_error_text(int err) {
    return described(std::strerror(err), err);
}

std::string os_error_text(const std::error_code& error) {
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    return described(error.message(), error.value());
}

bool disk_full_at(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    constexpr unsigned long long kRoom = 64 * 1024;
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize < kRoom;
}

}  // namespace quorvel
