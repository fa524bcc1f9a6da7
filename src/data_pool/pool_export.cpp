// Pool tables into worksheets through libxlsxwriter's constant-memory mode.
#include "data_pool/pool_export.h"

#include "core/ascii_case.h"
#include "core/unfinished_files.h"
#include "core/utf8.h"
#include "data_pool/query.h"
#include "data_pool/schema.h"
#include "data_pool/sql_ident.h"
#include "data_pool/value_text.h"
#include "export/xlsx_book.h"

#include <algorithm>
#include <system_error>

namespace quorvel {
namespace {

bool is_used(std::string_view name, const std::vector<std::string>& used) {
    return std::any_of(used.begin(), used.end(),
                       [&](const std::string& taken) { return ascii_iequals(name, taken); });
}

// The first `chars` characters of `text`.
std::string first_chars(std::string_view text, size_t chars) {
    size_t pos = 0;
    for (size_t n = 0; n < chars && pos < text.size(); ++n)
        utf8_next(text, pos);
    return std::string(text.substr(0, pos));
}

// Characters as the workbook writer counts them: every byte that does not continue a UTF-8 sequence.
size_t char_count(std::string_view text) {
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

AppError io_failure(std::string_view prefix, const std::string& cause) {
    return make_app_error_owned(codes::kIo, std::string(prefix) + cause);
}

AppError db_failure(std::string_view prefix, const char* cause) {
    return make_app_error_owned(codes::kDb, std::string(prefix) + (cause ? cause : "unknown DuckDB error"));
}

// A streamed statement's result and the logical types of its columns, released together.
struct StreamedTable {
    duckdb_result result{};
    bool has_result = false;
    std::vector<duckdb_logical_type> types;
    ~StreamedTable() {
        for (auto& type : types)
            duckdb_destroy_logical_type(&type);
        if (has_result) duckdb_destroy_result(&result);
    }
};

Status start_table(ReadOnlyPool& pool, const std::string& sql, StreamedTable& table) {
    auto stmt = pool.conn.prepare(sql);
    if (!stmt.ok()) return make_app_error_owned(codes::kDb, "failed to read table: " + stmt.error().message);
    duckdb_pending_result pending = nullptr;
    if (duckdb_pending_prepared_streaming(stmt->raw(), &pending) == DuckDBError) {
        AppError failure =
            db_failure("failed to read table: ", pending ? duckdb_pending_error(pending) : nullptr);
        duckdb_destroy_pending(&pending);
        return failure;
    }
    const duckdb_state state = duckdb_execute_pending(pending, &table.result);
    duckdb_destroy_pending(&pending);
    table.has_result = true;
    if (state == DuckDBError) return db_failure("failed to read table: ", duckdb_result_error(&table.result));
    for (idx_t c = 0; c < duckdb_column_count(&table.result); ++c)
        table.types.push_back(duckdb_column_logical_type(&table.result, c));
    return ok_status();
}

// The rows are written as DuckDB hands over each chunk, so the table is never held whole: the same cells,
// cap and failures as reading it first with read_table_as_text, in a fraction of the time and memory.
Status write_sheet(XlsxBook& book, ReadOnlyPool& pool, const SchemaTable& table, ExportedSheet& sheet) {
    StreamedTable read;
    QV_TRY_STATUS(start_table(pool, "SELECT * FROM " + quote_sql_ident(table.name), read));
    const idx_t columns = read.types.size();

    XlsxBook::Added added = book.add_sheet(sheet.sheet_name);
    if (!added.sheet) return io_failure("invalid sheet name '" + sheet.sheet_name + "': ", added.refusal);
    lxw_worksheet* worksheet = added.sheet->get();
    for (idx_t c = 0; c < columns; ++c) {
        const char* name = duckdb_column_name(&read.result, c);
        lxw_error rc =
            worksheet_write_string(worksheet, 0, static_cast<lxw_col_t>(c), name ? name : "", book.bold());
        if (rc != LXW_NO_ERROR) return io_failure("failed to write header: ", xlsx_error_text(rc));
    }

    std::vector<bool> plain_text(columns);
    for (idx_t c = 0; c < columns; ++c)
        plain_text[c] = duckdb_get_type_id(read.types[c]) == DUCKDB_TYPE_VARCHAR;
    std::string cell;
    std::uint64_t rows = 0;
    while (!sheet.truncated) {
        duckdb_data_chunk chunk = duckdb_fetch_chunk(read.result);
        if (!chunk) {
            if (const char* error = duckdb_result_error(&read.result))
                return db_failure("failed to read row: ", error);
            break;
        }
        struct ChunkOwner {
            duckdb_data_chunk& chunk;
            ~ChunkOwner() { duckdb_destroy_data_chunk(&chunk); }
        } chunk_owner{chunk};
        const idx_t size = duckdb_data_chunk_get_size(chunk);
        for (idx_t r = 0; r < size; ++r) {
            if (rows == kMaxExportDataRows) {
                sheet.truncated = true;
                break;
            }
            ++rows;
            for (idx_t c = 0; c < columns; ++c) {
                duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c);
                if (plain_text[c]) {
                    // Text unchanged, as value_to_text gives it, without a new string per cell.
                    std::uint64_t* validity = duckdb_vector_get_validity(vector);
                    if (validity && !duckdb_validity_row_is_valid(validity, r)) continue;
                    auto* item = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector)) + r;
                    cell.assign(duckdb_string_t_data(item), duckdb_string_t_length(*item));
                } else {
                    QV_TRY_ASSIGN(cell, value_to_text(vector, read.types[c], r));
                }
                // The writer has no empty string cell: an empty value (NULL among them) leaves its cell
                // blank.
                if (cell.empty()) continue;
                // A cell holds at most 32,767 characters: a longer value is cut rather than failing the
                // whole workbook, and the cut is reported.
                if (cell.size() > kMaxCellChars && char_count(cell) > kMaxCellChars) {
                    cell = first_chars(cell, kMaxCellChars);
                    ++sheet.cut_cells;
                }
                lxw_error rc = worksheet_write_string(worksheet, static_cast<lxw_row_t>(rows),
                                                      static_cast<lxw_col_t>(c), cell.c_str(), nullptr);
                if (rc != LXW_NO_ERROR) return io_failure("failed to write cell: ", xlsx_error_text(rc));
            }
        }
    }
    sheet.rows = rows;
    if (columns > 0) worksheet_freeze_panes(worksheet, 1, 0);
    return ok_status();
}

}  // namespace

nlohmann::ordered_json pool_export_to_json(const PoolExport& exported) {
    nlohmann::ordered_json sheets = nlohmann::ordered_json::array();
    std::uint64_t cut_cells = 0;
    for (const ExportedSheet& sheet : exported.sheets) {
        nlohmann::ordered_json item;
        item["table"] = sheet.table;
        item["sheet_name"] = sheet.sheet_name;
        item["rows"] = sheet.rows;
        item["truncated"] = sheet.truncated;
        item["cut_cells"] = sheet.cut_cells;
        cut_cells += sheet.cut_cells;
        sheets.push_back(std::move(item));
    }
    nlohmann::ordered_json out;
    out["path"] = exported.path;
    out["sheets"] = std::move(sheets);
    out["cut_cells"] = cut_cells;
    return out;
}

std::string sheet_name_for_table(std::string_view table, const std::vector<std::string>& used) {
    std::string cleaned(table);
    for (char& c : cleaned)
        if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) c = '_';
    std::string cut = first_chars(cleaned, kMaxSheetNameChars);
    if (!is_used(cut, used)) return cut;
    for (int n = 2; n <= 999; ++n) {
        const std::string suffix = "_" + std::to_string(n);
        std::string candidate = first_chars(cleaned, kMaxSheetNameChars - suffix.size()) + suffix;
        if (!is_used(candidate, used)) return candidate;
    }
    return cut;
}

Result<PoolExport> export_pool_workbook(const std::filesystem::path& pool_file, const std::string& dest_path,
                                        WhenExists when, const BeforePlacing& before_placing) {
    QV_TRY_ASSIGN(std::vector<SchemaTable> tables, list_pool_tables(pool_file));
    if (tables.empty()) return make_app_error(codes::kValidation, "this pool has no tables to export");
    QV_TRY_ASSIGN(ReadOnlyPool pool, open_pool_read_only(pool_file));
    if (auto refusal = destination_refusal(dest_path, when))
        return io_failure("couldn't save the file: ", *refusal);

    const std::filesystem::path dest(dest_path);
    // Removed when the export does not get as far as renaming it.
    UnfinishedFile temporary{temporary_sibling(dest)};
    // Constant memory: each sheet's rows stream to a scratch file as they are written, so only the
    // table being read is held.
    std::optional<XlsxBook> book = XlsxBook::create(temporary.path, true);
    if (!book) return io_failure("couldn't save the file: ", "the workbook could not be started");

    PoolExport exported;
    exported.path = dest_path;
    std::vector<std::string> used;
    for (const SchemaTable& table : tables) {
        ExportedSheet sheet;
        sheet.table = table.name;
        sheet.sheet_name = sheet_name_for_table(table.name, used);
        used.push_back(sheet.sheet_name);
        QV_TRY_STATUS(write_sheet(*book, pool, table, sheet));
        exported.sheets.push_back(std::move(sheet));
    }
    if (auto failure = book->save()) return io_failure("couldn't save the file: ", *failure);
    if (before_placing) {
        std::int64_t rows = 0;
        for (const ExportedSheet& sheet : exported.sheets)
            rows += static_cast<std::int64_t>(sheet.rows);
        before_placing(temporary.path, rows);
    }
    if (auto failure = move_into_place(temporary.path, dest, when))
        return io_failure("couldn't save the file: ", *failure);
    temporary.keep = true;
    return exported;
}

}  // namespace quorvel
