// Pool inspection: describe and preview.
#include "data_pool/inspection.h"

#include "core/ascii_case.h"
#include "data_pool/query.h"
#include "data_pool/sql_ident.h"
#include "data_pool/value_text.h"

#include <algorithm>

namespace quorvel {

namespace {

AppError prefixed(const std::string& prefix, std::string_view cause) {
    return make_app_error_owned(codes::kDb, prefix + std::string(cause));
}

}  // namespace

nlohmann::ordered_json pool_schema_to_json(const std::vector<SchemaTable>& tables) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SchemaTable& table : tables) {
        nlohmann::ordered_json columns = nlohmann::ordered_json::array();
        for (const SchemaColumn& column : table.columns) {
            nlohmann::ordered_json item = nlohmann::ordered_json::object();
            item["name"] = column.name;
            item["sql_type"] = column.sql_type;
            item["samples"] = column.samples;
            columns.push_back(std::move(item));
        }
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["name"] = table.name;
        item["row_count"] = static_cast<std::uint64_t>(std::max<std::int64_t>(table.row_count, 0));
        item["columns"] = std::move(columns);
        if (table.qualifier) item["qualifier"] = *table.qualifier;
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["tables"] = std::move(list);
    return out;
}

nlohmann::ordered_json table_preview_to_json(const TablePreview& preview) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["table"] = preview.table;
    out["columns"] = preview.columns;
    out["rows"] = preview.rows;
    out["total_rows"] = preview.total_rows;
    return out;
}

Result<TableText> read_table_as_text(duck::Connection& conn, const std::string& sql, std::uint64_t row_cap) {
    auto stmt = conn.prepare(sql);
    if (!stmt.ok()) return prefixed("failed to read table: ", stmt.error().message);
    duckdb_pending_result pending = nullptr;
    if (duckdb_pending_prepared_streaming(stmt->raw(), &pending) == DuckDBError) {
        const char* error = pending ? duckdb_pending_error(pending) : nullptr;
        AppError failure = prefixed("failed to read table: ", error ? error : "unknown DuckDB error");
        duckdb_destroy_pending(&pending);
        return failure;
    }
    duckdb_result result{};
    const duckdb_state state = duckdb_execute_pending(pending, &result);
    duckdb_destroy_pending(&pending);
    struct ResultOwner {
        duckdb_result& result;
        ~ResultOwner() { duckdb_destroy_result(&result); }
    } owner{result};
    if (state == DuckDBError) {
        const char* error = duckdb_result_error(&result);
        return prefixed("failed to read table: ", error ? error : "");
    }

    TableText out;
    const idx_t column_count = duckdb_column_count(&result);
    for (idx_t c = 0; c < column_count; ++c) {
        const char* name = duckdb_column_name(&result, c);
        out.columns.push_back(name ? name : "");
    }
    while (out.rows.size() < row_cap) {
        duckdb_data_chunk chunk = duckdb_fetch_chunk(result);
        if (!chunk) {
            if (const char* error = duckdb_result_error(&result))
                return prefixed("failed to read row: ", error);
            break;
        }
        struct ChunkOwner {
            duckdb_data_chunk& chunk;
            ~ChunkOwner() { duckdb_destroy_data_chunk(&chunk); }
        } chunk_owner{chunk};
        const idx_t size = duckdb_data_chunk_get_size(chunk);
        for (idx_t r = 0; r < size && out.rows.size() < row_cap; ++r) {
            std::vector<std::string> row;
            row.reserve(column_count);
            for (idx_t c = 0; c < column_count; ++c) {
                duckdb_logical_type type = duckdb_column_logical_type(&result, c);
                auto cell = value_to_text(duckdb_data_chunk_get_vector(chunk, c), type, r);
                duckdb_destroy_logical_type(&type);
                if (!cell.ok()) return std::move(cell).error();
                row.push_back(std::move(cell).value());
            }
            out.rows.push_back(std::move(row));
        }
    }
    return out;
}

std::uint64_t clamp_preview_limit(std::uint64_t limit) {
    return std::clamp<std::uint64_t>(limit, 1, kPreviewRowCap);
}

Result<TablePreview> preview_table_page(const std::filesystem::path& path, const std::string& table,
                                        std::uint64_t limit, std::uint64_t offset) {
    QV_TRY_ASSIGN(auto tables, list_pool_tables(path));
    auto found = std::find_if(tables.begin(), tables.end(),
                              [&](const SchemaTable& t) { return ascii_iequals(t.name, table); });
    if (found == tables.end())
        return make_app_error_owned(codes::kValidation, "no table named '" + table + "' in this pool");

    QV_TRY_ASSIGN(ReadOnlyPool pool, open_pool_read_only(path));
    TablePreview preview;
    preview.table = found->name;
    auto counted = pool.conn.query("SELECT COUNT(*) FROM " + quote_sql_ident(found->name));
    if (!counted.ok()) return prefixed("failed to count rows: ", counted.error().message);
    preview.total_rows = counted->row_count() ? static_cast<std::uint64_t>(counted->int64(0, 0)) : 0;

    QV_TRY_ASSIGN(TableText page,
                  read_table_as_text(pool.conn,
                                     "SELECT * FROM " + quote_sql_ident(found->name) + " LIMIT " +
                                         std::to_string(limit) + " OFFSET " + std::to_string(offset),
                                     limit));
    preview.columns = std::move(page.columns);
    preview.rows = std::move(page.rows);
    return preview;
}

}  // namespace quorvel
