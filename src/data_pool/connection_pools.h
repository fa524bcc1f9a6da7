// The pool side of removing a connection: its pools held against builds and swaps while their rows go,
// then their files deleted. The connection code gets these as callbacks, so it needs to know no pools.
#pragma once

#include "core/app_error.h"
#include "salesforce/connections.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace quorvel {

// A pool id only becomes a file name when it has the form of a UUID (the form every pool id is made in).
bool is_pool_id(std::string_view id);

// `hold` takes lock_pools over the ids; `remove_files` deletes "{id}.duckdb" and its ".wal" in the pools
// folder for every id of UUID form (a missing file is no failure), or fails as `pools_dir` does.
ConnectionPoolFiles connection_pool_files(std::function<Result<std::filesystem::path>()> pools_dir);

}  // namespace quorvel
