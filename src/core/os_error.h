// The operating system's description of a failure as users see it: "No such file or directory (os error 2)".
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace quorvel {

// A full disk (ENOSPC) is named as such: "the disk is full (No space left on device, os error 28)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& error);

// Whether the file system holding `path` (which exists) has no room left for another write: less than
// 64 KiB free. For a write whose library reports its failure without the system's reason.
bool disk_full_at(const std::filesystem::path& path);

}  // namespace quorvel
