// The pool query engine: opening pools read-only, and running one statement under its watchdog.
#include "data_pool/query.h"

#include "core/clock.h"
#include "core/utf8.h"
#include "data_pool/pool_paths.h"
#include "data_pool/query_watchdog.h"
#include "data_pool/safety.h"
#include "data_pool/value_text.h"

#include <algorithm>

namespace quorvel {

namespace {

AppError prefixed(const std::string& prefix, const AppError& cause) {
    return make_app_error_owned(codes::kDb, prefix + cause.message);
}

std::string own_temp_directory(const std::filesystem::path& folder, const std::string& stem) {
    return (folder / (stem + "." + new_uuid_v4() + ".tmp")).string();
}

struct Chunk {
    duckdb_data_chunk chunk = nullptr;
    ~Chunk() {
        if (chunk) duckdb_destroy_data_chunk(&chunk);
    }
};

struct Pending {
    duckdb_pending_result pending = nullptr;
    ~Pending() {
        if (pending) duckdb_destroy_pending(&pending);
    }
};

struct OwnedResult {
    duckdb_result result{};
    bool owned = false;
    ~OwnedResult() {
        if (owned) duckdb_destroy_result(&result);
    }
};

std::string result_error(duckdb_result& result) {
    const char* error = duckdb_result_error(&result);
    return error ? error : "";
}

// Prepares, executes and reads the statement; the watchdog runs around it.
Result<PoolQueryResult> prepare_and_read(duck::Connection& conn, const std::string& sql) {
    QV_TRY_ASSIGN(duck::PreparedStatement stmt, [&]() -> Result<duck::PreparedStatement> {
        auto prepared = conn.prepare(sql);
        if (!prepared.ok()) return prefixed("invalid query: ", prepared.error());
        return prepared;
    }());
    // The text check cannot see through every quoting form; what DuckDB parsed is what counts.
    if (duckdb_prepared_statement_type(stmt.raw()) != DUCKDB_STATEMENT_TYPE_SELECT)
        return make_app_error(codes::kValidation, "query must start with SELECT or WITH");

    Pending pending;
    if (duckdb_pending_prepared_streaming(stmt.raw(), &pending.pending) == DuckDBError) {
        const char* error = pending.pending ? duckdb_pending_error(pending.pending) : nullptr;
        return duck::duck_error(std::string("query failed: ") + (error ? error : "unknown DuckDB error"));
    }
    OwnedResult result;
    duckdb_state state = duckdb_execute_pending(pending.pending, &result.result);
    result.owned = true;
    if (state == DuckDBError)
        return make_app_error_owned(codes::kDb, "query failed: " + result_error(result.result));

    PoolQueryResult out;
    out.sql = sql;
    const idx_t column_count = duckdb_column_count(&result.result);
    std::vector<duckdb_logical_type> types(column_count);
    for (idx_t c = 0; c < column_count; ++c) {
        const char* name = duckdb_column_name(&result.result, c);
        out.columns.push_back(name ? name : "");
        types[c] = duckdb_column_logical_type(&result.result, c);
    }
    struct TypesOwner {
        std::vector<duckdb_logical_type>& types;
        ~TypesOwner() {
            for (auto& type : types)
                duckdb_destroy_logical_type(&type);
        }
    } types_owner{types};

    for (;;) {
        Chunk chunk{duckdb_fetch_chunk(result.result)};
        if (!chunk.chunk) {
            if (const char* error = duckdb_result_error(&result.result))
                return make_app_error_owned(codes::kDb, std::string("query failed: ") + error);
            break;
        }
        const idx_t size = duckdb_data_chunk_get_size(chunk.chunk);
        if (size == 0) continue;
        std::vector<duckdb_vector> vectors(column_count);
        for (idx_t c = 0; c < column_count; ++c)
            vectors[c] = duckdb_data_chunk_get_vector(chunk.chunk, c);
        for (idx_t r = 0; r < size; ++r) {
            if (out.rows.size() == kPoolQueryRowCap) {
                out.truncated = true;
                break;
            }
            std::vector<std::string> row;
            row.reserve(column_count);
            for (idx_t c = 0; c < column_count; ++c) {
                auto cell = value_to_text(vectors[c], types[c], r);
                if (!cell.ok()) return std::move(cell).error();
                row.push_back(std::move(cell).value());
            }
            out.rows.push_back(std::move(row));
        }
        if (out.truncated) break;
    }
    out.row_count = out.rows.size();
    return out;
}

}  // namespace

nlohmann::ordered_json pool_query_result_to_json(const PoolQueryResult& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["sql"] = result.sql;
    out["columns"] = result.columns;
    out["rows"] = result.rows;
    out["truncated"] = result.truncated;
    return out;
}

Result<ReadOnlyPool> open_pool_read_only(const std::filesystem::path& path) {
    auto config = duck::Config::create();
    if (!config.ok()) return prefixed("failed to build query config: ", config.error());
    // The temporary folder is named before external access goes off, which refuses a later change.
    const std::pair<const char*, std::string> settings[] = {
        {"access_mode", "READ_ONLY"},
        {"temp_directory", own_temp_directory(path.parent_path(), path.filename().string())},
        {"enable_external_access", "false"},
        {"autoinstall_known_extensions", "false"},
        {"autoload_known_extensions", "false"},
        {"max_memory", "2GB"},
        {"threads", "2"},
        {"lock_configuration", "true"},
    };
    for (const auto& [name, value] : settings) {
        if (auto set = config->set(name, value); !set.ok())
            return prefixed("failed to build query config: ", set.error());
    }
    ReadOnlyPool pool;
    auto db = duck::Database::open_with(path.string(), *config, true);
    if (!db.ok()) return prefixed("failed to open pool read-only: ", db.error());
    pool.db = std::move(db).value();
    auto conn = duck::Connection::connect(pool.db);
    if (!conn.ok()) return prefixed("failed to open pool read-only: ", conn.error());
    pool.conn = std::move(conn).value();
    return pool;
}

Result<PoolQueryEngine> open_pool_engine(const AppHandle& app, const std::vector<std::string>& pool_ids) {
    std::vector<std::string> unique;
    for (const std::string& id : pool_ids) {
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    }
    if (unique.empty()) return make_app_error(codes::kValidation, "no data pools selected");
    std::vector<std::filesystem::path> files;
    for (const std::string& id : unique) {
        QV_TRY_ASSIGN(std::filesystem::path file, pool_file_for_id(app, id));
        files.push_back(std::move(file));
    }
    return open_pool_files(files);
}

Result<PoolQueryEngine> open_pool_files(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return make_app_error(codes::kValidation, "no data pools selected");
    if (files.size() == 1) {
        QV_TRY_ASSIGN(auto tables, list_pool_tables(files.front()));
        return PoolQueryEngine{SingleFilePool{files.front()}, std::move(tables)};
    }

    auto config = duck::Config::create();
    if (!config.ok()) return prefixed("failed to build query config: ", config.error());
    const std::pair<const char*, std::string> settings[] = {
        {"max_memory", "2GB"},
        {"threads", "2"},
        // An in-memory database would otherwise spill into the working directory.
        {"temp_directory", own_temp_directory(files.front().parent_path(), "query")},
    };
    for (const auto& [name, value] : settings) {
        if (auto set = config->set(name, value); !set.ok())
            return prefixed("failed to build query config: ", set.error());
    }
    AttachedPools attached;
    auto db = duck::Database::open_with(":memory:", *config);
    if (!db.ok()) return prefixed("failed to open query engine: ", db.error());
    attached.db = std::move(db).value();
    auto conn = duck::Connection::connect(attached.db);
    if (!conn.ok()) return prefixed("failed to open query engine: ", conn.error());
    attached.conn = std::move(conn).value();

    std::vector<std::string> aliases;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = files[i].string();
        if (!utf8_valid(path)) return make_app_error(codes::kDb, "pool path is not valid UTF-8");
        std::string escaped;
        for (char c : path) {
            escaped.push_back(c);
            if (c == '\'') escaped.push_back('\'');
        }
        aliases.push_back("pool" + std::to_string(i));
        if (auto attach =
                attached.conn.execute("ATTACH '" + escaped + "' AS " + aliases.back() + " (READ_ONLY);");
            !attach.ok())
            return prefixed("failed to open a selected pool: ", attach.error());
    }
    // Attaching needs file access, so the lock-down comes only after the last pool is in.
    if (auto secured = attached.conn.execute(
            "SET enable_external_access = false; SET autoload_known_extensions = false; SET "
            "autoinstall_known_extensions = false; SET lock_configuration = true;");
        !secured.ok())
        return prefixed("failed to secure query engine: ", secured.error());

    PoolQueryEngine engine{std::move(attached), {}};
    for (const std::string& alias : aliases) {
        QV_TRY_ASSIGN(auto tables, read_pool_tables(std::get<AttachedPools>(engine.source).conn, alias));
        for (auto& table : tables)
            engine.tables.push_back(std::move(table));
    }
    return engine;
}

Result<PoolQueryResult> run_pool_query(duck::Connection& conn, const std::string& sql,
                                       std::chrono::seconds time_limit) {
    QV_TRY_STATUS(check_read_only_sql(sql));
    QV_TRY_ASSIGN(QueryWatch watch, QueryWatch::arm(conn.get(), time_limit));
    Result<PoolQueryResult> outcome = prepare_and_read(conn, sql);
    const bool fired = watch.disarm();
    if (!outcome.ok() && fired)
        return make_app_error_owned(codes::kDb, "query exceeded the " + std::to_string(time_limit.count()) +
                                                    "s time limit and was cancelled - try narrowing it");
    return outcome;
}

Result<PoolQueryResult> run_pool_source_query(PoolSource& source, const std::string& sql,
                                              std::chrono::seconds time_limit) {
    if (auto* attached = std::get_if<AttachedPools>(&source))
        return run_pool_query(attached->conn, sql, time_limit);
    QV_TRY_ASSIGN(ReadOnlyPool pool, open_pool_read_only(std::get<SingleFilePool>(source).path));
    return run_pool_query(pool.conn, sql, time_limit);
}

}  // namespace quorvel
