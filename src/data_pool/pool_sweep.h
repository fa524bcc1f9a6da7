// The start-up clean-up of the pools folder: what a crash or a kill left there and nothing will ever
// use again, as far as the register proves it. A pool file that no data_pools row names is removed only
// when a pool_file_notes row says it is the application's own: a creation that died before its row went
// in, or a pool whose row was deleted before its files were. Any other such file is kept and reported,
// since a register that was lost, emptied or restored from an older backup must not cost the user their
// pools. A rebuild's "{id}.build-{hex}.duckdb" and the spill folders of the query engine are scratch,
// removed once the register holds anything at all. Files of this process's own work are never touched:
// only files last changed before the start are candidates, and a pool file is re-checked against its row
// and note under the pool's lock. Another process cannot own any of them, since one app holds the data
// folder at a time.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

struct PoolSweep {
    std::vector<std::string> removed;  // names removed, in folder order
    std::vector<std::string> kept;     // names of pool files (and logs) that no row names, kept
};

// Sweeps the leftovers in `pools` changed before `started`; notes that have nothing left to say (the row
// is in, or the files are gone) are dropped. A folder that does not exist holds nothing; DB_ERROR when
// the register cannot be read (nothing is removed then); a file that cannot be removed is skipped.
Result<PoolSweep> sweep_pool_leftovers(const DbHandle& db, const std::filesystem::path& pools,
                                       std::filesystem::file_time_type started);

}  // namespace quorvel
