// Where pool files live: "{id}.duckdb" in the "pools" folder of the application data folder.
#pragma once

#include "core/app_error.h"
#include "core/events.h"

#include <filesystem>
#include <string_view>

namespace quorvel {

// The "pools" folder inside the application data folder; it is not created here.
// IO_ERROR "app data dir unavailable: {}" when the data folder cannot be resolved.
Result<std::filesystem::path> pools_dir(const AppHandle& app);

// "{pool_id}.duckdb" inside `pools`; bytes other than ASCII letters, digits, "-" and "_" become "_".
std::filesystem::path pool_file_path(const std::filesystem::path& pools, std::string_view pool_id);

// Pools are named with ASCII letters, digits and "-" only (at least one): VALIDATION_ERROR
// "invalid pool id '{}'" for any other id, so an id from outside never names a file elsewhere.
Status check_pool_id(std::string_view pool_id);

// An id from a command turned into its file: check_pool_id first (before anything is resolved or
// touched), then pools_dir, then pool_file_path.
Result<std::filesystem::path> pool_file_for_id(const AppHandle& app, std::string_view pool_id);

}  // namespace quorvel
