// Pool tables into worksheets through libxlsxwriter's constant-memory mode.
#include "data_pool/pool_export.h"

#include "core/utf8.h"
#include "data_pool/inspection.h"
#include "data_pool/query.h"
#include "data_pool/schema.h"
#include "data_pool/sql_ident.h"
#include "export/xlsx_book.h"

#include <algorithm>
#include <system_error>

namespace quorvel {
namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_used(std::string_view name, const std::vector<std::string>& used) {
    return std::any_of(used.begin(), used.end(),
                       [&](const std::string& taken) { return same_ignoring_ascii_case(name, taken); });
}

// The first `chars` characters of `text`.
std::string first_chars(std::string_view text, size_t chars) {
    size_t pos = 0;
    for (size_t n = 0; n < chars && pos < text.size(); ++n)
        utf8_next(text, pos);
    return std::string(text.substr(0, pos));
}

AppError io_failure(std::string_view prefix, const std::string& cause) {
    return make_app_error_owned(codes::kIo, std::string(prefix) + cause);
}

// Removes the temporary workbook when the export does not get as far as renaming it.
struct TemporaryFile {
    std::filesystem::path path;
    bool keep = false;
    ~TemporaryFile() {
        std::error_code ignored;
        if (!keep) std::filesystem::remove(path, ignored);
    }
};

Status write_sheet(XlsxBook& book, ReadOnlyPool& pool, const SchemaTable& table, ExportedSheet& sheet) {
    QV_TRY_ASSIGN(TableText text,
                  read_table_as_text(pool.conn, "SELECT * FROM " + quote_sql_ident(table.name),
                                     kMaxExportDataRows + 1));
    sheet.truncated = text.rows.size() > kMaxExportDataRows;
    sheet.rows = std::min<std::uint64_t>(text.rows.size(), kMaxExportDataRows);

    XlsxBook::Added added = book.add_sheet(sheet.sheet_name);
    if (!added.sheet) return io_failure("invalid sheet name '" + sheet.sheet_name + "': ", added.refusal);
    lxw_worksheet* worksheet = added.sheet->get();
    for (size_t c = 0; c < text.columns.size(); ++c) {
        lxw_error rc = worksheet_write_string(worksheet, 0, static_cast<lxw_col_t>(c),
                                              text.columns[c].c_str(), book.bold());
        if (rc != LXW_NO_ERROR) return io_failure("failed to write header: ", xlsx_error_text(rc));
    }
    // The writer has no empty string cell: an empty value (NULL among them) leaves its cell blank.
    for (std::uint64_t r = 0; r < sheet.rows; ++r) {
        const auto& row = text.rows[r];
        for (size_t c = 0; c < row.size(); ++c) {
            if (row[c].empty()) continue;
            lxw_error rc = worksheet_write_string(worksheet, static_cast<lxw_row_t>(r + 1),
                                                  static_cast<lxw_col_t>(c), row[c].c_str(), nullptr);
            if (rc != LXW_NO_ERROR) return io_failure("failed to write cell: ", xlsx_error_text(rc));
        }
    }
    if (!text.columns.empty()) worksheet_freeze_panes(worksheet, 1, 0);
    return ok_status();
}

}  // namespace

nlohmann::ordered_json pool_export_to_json(const PoolExport& exported) {
    nlohmann::ordered_json sheets = nlohmann::ordered_json::array();
    for (const ExportedSheet& sheet : exported.sheets) {
        nlohmann::ordered_json item;
        item["table"] = sheet.table;
        item["sheet_name"] = sheet.sheet_name;
        item["rows"] = sheet.rows;
        item["truncated"] = sheet.truncated;
        sheets.push_back(std::move(item));
    }
    nlohmann::ordered_json out;
    out["path"] = exported.path;
    out["sheets"] = std::move(sheets);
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

Result<PoolExport> export_pool_workbook(const std::filesystem::path& pool_file,
                                        const std::string& dest_path) {
    QV_TRY_ASSIGN(std::vector<SchemaTable> tables, list_pool_tables(pool_file));
    if (tables.empty()) return make_app_error(codes::kValidation, "this pool has no tables to export");
    QV_TRY_ASSIGN(ReadOnlyPool pool, open_pool_read_only(pool_file));

    const std::filesystem::path dest(dest_path);
    TemporaryFile temporary{temporary_sibling(dest)};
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
    if (auto failure = rename_into_place(temporary.path, dest))
        return io_failure("couldn't save the file: ", *failure);
    temporary.keep = true;
    return exported;
}

}  // namespace quorvel
