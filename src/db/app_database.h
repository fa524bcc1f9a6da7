// Opening quorvel.db: the vector extension, the connection settings, the migrations and the repair of
// pushes cut off by a previous exit.
#pragma once

#include "core/app_error.h"
#include "core/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace quorvel {

inline constexpr int kSchemaVersion = 18;

// Registers sqlite-vec as an automatic extension, once per process. Returns false when the library
// could not be loaded (later connections then lack "vec0", and migration 3 fails with that message).
bool register_vector_extension();

struct OpenDatabaseOptions {
    // Called after a migration's statements ran and before its version row is written (fault tests).
    std::function<void(std::int64_t version)> after_migration_batch;
};

// Opens (creating when missing) "quorvel.db" in `data_dir` and brings it to the current schema.
Result<SqliteConnection> open_app_database(const std::filesystem::path& data_dir,
                                           const OpenDatabaseOptions& options = {});

// The highest applied version; 0 only when schema_migrations does not exist yet.
Result<std::int64_t> read_schema_version(sqlite3* db);

}  // namespace quorvel
