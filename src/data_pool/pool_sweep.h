// The start-up clean-up of the pools folder: what a crash or a kill left there and nothing will ever
// use again. A pool file that no data_pools row names (a creation that died before its row went in),
// a rebuild's "{id}.build-{hex}.duckdb", and the spill folders of the query engine. Files of this
// process's own work are never touched: only files last changed before the start are candidates, and a
// pool file is re-checked against its row under the pool's lock. Another process cannot own any of them,
// since one app holds the data folder at a time.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

// Removes the leftovers in `pools` changed before `started` and answers the names removed, in folder
// order. A folder that does not exist holds nothing; DB_ERROR when the rows cannot be read (nothing is
// removed then); a file that cannot be removed is skipped.
Result<std::vector<std::string>> sweep_pool_leftovers(const DbHandle& db, const std::filesystem::path& pools,
                                                      std::filesystem::file_time_type started);

}  // namespace quorvel
