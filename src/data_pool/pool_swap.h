// Replacing a pool's file whole: a rebuild writes a fresh file beside the pool file and renames it into
// place once it is complete, so a failed rebuild leaves the pool's data as it was and a reader only ever
// opens the old file or the whole new one.
#pragma once

#include "core/app_error.h"

#include <filesystem>

namespace quorvel {

// A new name beside `pool_file` for a build: "{id}.build-{random hex}.duckdb", so that its write-ahead
// log is "{...}.duckdb.wal" as for every pool file and `remove_pool_files` clears both.
std::filesystem::path pool_build_path(const std::filesystem::path& pool_file);

// Renames `built` over `pool_file` and drops the write-ahead log of the file it replaces (a left-over
// log of `built` takes its place instead). The caller holds the pool's lock. IO_ERROR "failed to replace
// pool file: {}" with the system's text; the pool file is then untouched and `built` is removed.
Status swap_in_pool_file(const std::filesystem::path& built, const std::filesystem::path& pool_file);

}  // namespace quorvel
