// Builds a pool of one table per sheet (a related-object view or the administration snapshot): tables
// named after the plural of each sheet's object, made unique, every record value written as text.
#pragma once

#include "core/app_error.h"
#include "data_pool/pool_table_builder.h"
#include "view/related_view.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The table name of a sheet: the plural of its object; when a table of this run already has that name
// (ignoring ASCII case), "{plural}_{parent_field}", then "{plural}_{n}" for n from 2 to 999, and the plural
// itself when all of those are taken too (the build then fails in the builder).
std::string sheet_table_name(const std::string& object_name, const std::optional<std::string>& parent_field,
                             const std::vector<std::string>& names_in_use);

// A sheet wider than a pool table holds fails the whole build (check_pool_column_count) before the file
// is touched. Otherwise starts from an empty file (remove_pool_files), then one table per sheet in order.
// Answers the first
// sheet's table name, every column as "{table}.{column}" and the sum of the row counts; with no sheets an
// empty name, no columns and 0 rows. The first builder error is the answer unchanged, and the tables of
// the sheets before it stay in the file. Blocking; run it on the blocking pool.
Result<RebuiltPoolTable> build_pool_from_sheets(const std::filesystem::path& path,
                                                const std::vector<ExpandedSheet>& sheets);

using SheetPoolBuilder =
    std::function<Result<RebuiltPoolTable>(const std::filesystem::path&, const std::vector<ExpandedSheet>&)>;

// Runs the build (build_pool_from_sheets unless told otherwise) on the blocking pool and waits for it. A
// task that dies gives INFERENCE_ERROR "pool build task failed: {}"; the build's own error is passed on.
Result<RebuiltPoolTable> run_pool_build_task(std::filesystem::path path, std::vector<ExpandedSheet> sheets,
                                             SheetPoolBuilder build = build_pool_from_sheets);

}  // namespace quorvel
