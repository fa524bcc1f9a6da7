// Where the application keeps its files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// QUORVEL_DATA_DIR, else $XDG_DATA_HOME/com.quorvel.app, else ~/.local/share/com.quorvel.app.
std::optional<std::filesystem::path> resolve_app_data_dir();

// Why a path given as text cannot name a file, or nothing. The system reads a path only up to its first
// NUL character, so "victim.sh\0.png" would write victim.sh: such a path is refused whole ("the path holds
// a NUL character at byte {n}, and no file name can hold one").
std::optional<std::string> path_text_fault(std::string_view path);

}  // namespace quorvel
