// Writing a whole file so that readers only ever see the old content or the complete new one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Writes `bytes` to a temporary file beside `path` and renames it over `path`. Returns the operating
// system's description of the failure, or nullopt; on failure `path` is untouched and no temporary
// file stays behind.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file, or the operating system's description of the failure.
struct FileText {
    std::string bytes;
    std::optional<std::string> error;
};
FileText read_whole_file(const std::filesystem::path& path);

}  // namespace quorvel
