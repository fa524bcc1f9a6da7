// New pools from Salesforce data: a one-table pool from query results the caller holds, and a pool of
// one table per object from a related-object view. Each writes a fresh "{id}.duckdb" in the pools folder,
// then its data_pools row with what a later sync needs (soql or view_json, connection_id).
// Failures: VALIDATION_ERROR "no rows to save - run a query first", check_pool_column_count's for a table
// wider than a pool holds (before anything is written); IO_ERROR "failed to create pools dir:
// {}"; INFERENCE_ERROR "import task failed: {}" / "pool build task failed: {}" for a dead build task;
// DB_ERROR "failed to store view definition: {}", "DB lock poisoned", "failed to save pool: {}"; errors of
// the pools folder, the builder, the view expansion and Salesforce unchanged. No failure stores a row, and
// the file of a failed creation is removed (nothing else can name it).
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "data_pool/pool_registry.h"
#include "data_pool/pool_table_builder.h"
#include "salesforce/soql_pages.h"
#include "view/related_view.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What a creation reaches besides the database.
struct PoolSourceEnv {
    std::function<Result<std::filesystem::path>()> pools_dir;
    // Runs one SOQL query over all its pages against a connection (the view's queries).
    std::function<Result<SoqlResult>(const std::string& connection_id, const std::string& soql)> run_soql;
    // Runs one query page by page (run_soql_pages); the view's anchor query goes this way when it is set,
    // so that an anchor query over the limit is refused from its first page.
    std::function<Status(const std::string& connection_id, const std::string& soql, const SoqlPageSink& sink,
                         const SoqlTotalCheck& check_total)>
        run_soql_pages;
    // The describe of an object of the connection, which types the columns of a view's tables; without it
    // the values the org sent give the types.
    std::function<Result<DescribeResponse>(const std::string& connection_id, const std::string& object_name)>
        describe;
};

struct ResultsPoolRequest {
    std::string name;
    std::vector<std::string> columns;
    PoolRows rows;
    std::optional<std::string> soql;
    std::optional<std::string> connection_id;
};

// "Salesforce · {n} objects", the origin label of a pool of n sheets.
std::string view_pool_source_label(size_t sheet_count);

// The pool's table is named after the pool (sanitised by the builder); syncable when both soql and a
// connection are given. Its row has never been synced.
Result<DataPoolRow> create_data_pool_from_results(const PoolSourceEnv& env, const DbHandle& db,
                                                  ResultsPoolRequest request);

// Expands the view (at most kPoolMaxAnchors anchor records, told by the anchor query's first page, and
// kPoolMaxRows rows) and builds one table per sheet. The new pool counts as synced at its creation: its row
// stores created_at as last_synced_at, and the answer says so.
Result<DataPoolRow> create_relational_data_pool(const PoolSourceEnv& env, const DbHandle& db,
                                                const std::string& connection_id, const std::string& name,
                                                const ViewDefinition& definition);

}  // namespace quorvel
