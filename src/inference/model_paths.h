// The models folder ("models" in the application data folder) and the ".active-model" marker in it.
// Resolving either creates nothing.
#pragma once

#include "core/app_error.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel {

// IO_ERROR "app data dir unavailable: {}" without an application data folder.
Result<std::filesystem::path> models_dir();
Result<std::filesystem::path> active_model_file_path();

// The model file of an id, or nothing when the id would reach outside the folder (a path separator,
// "." or "..", or an empty id).
std::optional<std::filesystem::path> model_file_path(const std::filesystem::path& folder,
                                                     std::string_view id);

}  // namespace quorvel
