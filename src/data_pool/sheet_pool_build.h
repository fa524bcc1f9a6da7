// Builds a pool of one table per sheet (a related-object view or the administration snapshot): tables
// named after the plural of each sheet's object, made unique, each holding the org's values as a query
// pool does (SoqlPoolTable): typed by the describe of the sheet's object, null as NULL.
#pragma once

#include "core/app_error.h"
#include "data_pool/pool_table_builder.h"
#include "data_pool/soql_pool_table.h"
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

// The sheet's columns in the order of its select list (a field path such as Owner.Name places the
// member Owner; record members carry the org's spelling, so the match ignores ASCII case), then the
// columns the select list does not place, in their own order.
std::vector<std::string> columns_in_query_order(const std::vector<std::string>& columns,
                                                const std::vector<std::string>& query_fields);

// A sheet wider than a pool table holds fails the whole build (check_pool_column_count) before the file
// is touched. Otherwise starts from an empty file (remove_pool_files), then one table per sheet in order:
// exactly the sheet's columns (columns_in_query_order), a member the sheet does not list left out, a
// missing one NULL, each column typed by `describe` of the sheet's object (or, without one, by the values
// themselves) as SoqlPoolTable types it. Answers the first sheet's table name, every column as
// "{table}.{column}" and the sum of the row counts; with no sheets an empty name, no columns and 0 rows.
// The first builder error is the answer unchanged, and the tables of the sheets before it stay in the
// file. Blocking; run it on the blocking pool.
Result<RebuiltPoolTable> build_pool_from_sheets(const std::filesystem::path& path,
                                                const std::vector<ExpandedSheet>& sheets,
                                                const PoolDescribe& describe = {});

using SheetPoolBuilder =
    std::function<Result<RebuiltPoolTable>(const std::filesystem::path&, const std::vector<ExpandedSheet>&)>;

// A builder of build_pool_from_sheets with this describe.
SheetPoolBuilder described_sheet_builder(PoolDescribe describe);

// Runs the build (build_pool_from_sheets unless told otherwise) on the blocking pool and waits for it. A
// task that dies gives INFERENCE_ERROR "pool build task failed: {}"; the build's own error is passed on.
Result<RebuiltPoolTable> run_pool_build_task(std::filesystem::path path, std::vector<ExpandedSheet> sheets,
                                             SheetPoolBuilder build = described_sheet_builder({}));

}  // namespace quorvel
