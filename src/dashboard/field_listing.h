// What dashboard metrics can be built from: every data pool (of any kind), newest first, with its
// tables and their columns and types as the pool's schema gives them. A pool whose schema cannot be
// read (its file gone, or unreadable) is left out without a message.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "data_pool/schema.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

struct PoolFields {
    std::string pool_id;
    std::string pool_name;
    std::vector<SchemaTable> tables;  // by name, columns by position; never qualified
};

// DB_ERROR "DB lock poisoned", "failed to list pools: {}", "field listing failed: {}" (the blocking task
// died), or the failure of `pools_dir`.
Result<std::vector<PoolFields>> list_pool_fields(
    const DbHandle& db, const std::function<Result<std::filesystem::path>()>& pools_dir);

// [{"pool_id", "pool_name", "tables": [{"name", "row_count", "columns": [...]}]}].
nlohmann::ordered_json pool_fields_to_json(const std::vector<PoolFields>& pools);

}  // namespace quorvel
