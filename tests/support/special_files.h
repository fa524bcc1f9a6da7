// Files a user can pick that are no ordinary document: a FIFO nobody writes to, a link to /dev/zero, a
// folder, and a sparse file of 10 GiB. Readers must refuse each at once, without blocking or reading
// it whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

struct SpecialFile {
    std::string what;
    std::filesystem::path path;
    // A part of the refusal's message.
    std::string refusal;
};

// Makes each kind in `dir`, named "{kind}.{extension}".
std::vector<SpecialFile> make_special_files(const std::filesystem::path& dir, const std::string& extension);

// This process's resident memory, from /proc/self/status.
std::uint64_t resident_bytes();

}  // namespace quorvel::testing
