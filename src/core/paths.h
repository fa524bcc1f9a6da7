// Where the application keeps its files.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvel {

// QUORVEL_DATA_DIR, else $XDG_DATA_HOME/com.quorvel.app, else ~/.local/share/com.quorvel.app.
std::optional<std::filesystem::path> resolve_app_data_dir();

}  // namespace quorvel
