// The pool table builder.
#include "data_pool/pool_table_builder.h"

#include "core/utf8.h"
#include "core/white_space.h"
#include "data_pool/duckdb.h"
#include "data_pool/sql_ident.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace {

AppError prefixed_db_error(std::string_view prefix, const AppError& cause) {
    return make_app_error_owned(codes::kDb, std::string(prefix) + cause.message);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The most significant digits a DOUBLE holds exactly whatever they are.
constexpr size_t kExactDoubleDigits = 15;

}  // namespace

void remove_pool_files(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::path wal = path;
    wal.replace_extension("duckdb.wal");
    std::filesystem::remove(wal, ignored);
}

void dedupe_column_names(std::vector<std::string>& columns) {
    // Every name handed in is reserved, so a made name never takes one that a later column carries.
    std::unordered_set<std::string> taken(columns.begin(), columns.end());
    std::unordered_map<std::string, std::uint64_t> seen;
    for (auto& column : columns) {
        std::uint64_t n = ++seen[column];
        if (n == 1) continue;
        std::string candidate;
        do {
            candidate = column + "_" + std::to_string(n++);
        } while (taken.count(candidate) != 0);
        taken.insert(candidate);
        column = std::move(candidate);
    }
}

void make_column_names_sound(std::vector<std::string>& columns) {
    for (size_t c = 0; c < columns.size(); ++c) {
        std::string& name = columns[c];
        name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
        if (name.empty()) name = "column_" + std::to_string(c + 1);
    }
    dedupe_column_names(columns);
}

bool looks_numeric(std::string_view cell) {
    size_t i = 0;
    auto starts = [&](std::string_view sign) { return cell.substr(i, sign.size()) == sign; };
    if (starts("$")) {
        i += 1;
    } else if (starts("\xE2\x82\xAC")) {  // €
        i += 3;
    } else if (starts("\xC2\xA3")) {  // £
        i += 2;
    }
    while (i < cell.size() && cell[i] == ' ')
        ++i;
    if (i < cell.size() && cell[i] == '-') ++i;
    bool digit = false;
    while (i < cell.size() && (is_digit(cell[i]) || cell[i] == ',')) {
        digit = digit || is_digit(cell[i]);
        ++i;
    }
    if (!digit) return false;
    if (i == cell.size()) return true;
    if (cell[i] != '.') return false;
    ++i;
    if (i == cell.size()) return false;
    while (i < cell.size()) {
        if (!is_digit(cell[i])) return false;
        ++i;
    }
    return true;
}

std::string pool_table_name(std::string_view wanted) {
    std::string out;
    out.reserve(wanted.size());
    size_t pos = 0;
    while (pos < wanted.size()) {
        char32_t cp = utf8_next(wanted, pos);
        if (cp >= 'A' && cp <= 'Z') {
            out.push_back(static_cast<char>(cp - 'A' + 'a'));
        } else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
            out.push_back(static_cast<char>(cp));
        } else {
            out.push_back('_');
        }
    }
    if (out.empty() || is_digit(out.front())) out = "t_" + out;
    return out;
}

bool converts_to_number_whole(std::string_view cell) {
    if (!looks_numeric(cell)) return false;
    // The digits alone, commas and signs left out: "007" and "0,5" keep their text, and so do numbers
    // longer than a DOUBLE holds exactly (an eighteen-digit reference).
    size_t at = cell.find_first_of("0123456789");
    const size_t point = cell.find('.', at);
    const std::string_view whole = cell.substr(at, point == std::string_view::npos ? cell.npos : point - at);
    size_t whole_digits = 0;
    for (char c : whole)
        whole_digits += is_digit(c) ? 1 : 0;
    if (whole_digits > 1 && cell[at] == '0') return false;
    std::string digits;
    for (char c : cell.substr(at))
        if (is_digit(c)) digits.push_back(c);
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return true;
    const size_t last = digits.find_last_not_of('0');
    return last - first + 1 <= kExactDoubleDigits;
}

Status check_pool_column_count(std::size_t columns) {
    if (columns <= kPoolMaxColumns) return ok_status();
    return make_app_error_owned(codes::kValidation, "too many columns: " + std::to_string(columns) +
                                                        " (a pool table holds at most " +
                                                        std::to_string(kPoolMaxColumns) + ")");
}

Result<BuiltPoolTable> materialise_pool_table(const std::filesystem::path& path, std::string_view table_name,
                                              std::vector<std::string> columns, PoolRows rows) {
    if (columns.empty()) return make_app_error(codes::kValidation, "query has no columns");
    QV_TRY_STATUS(check_pool_column_count(columns.size()));
    dedupe_column_names(columns);
    for (auto& row : rows) {
        row.resize(columns.size());
        for (auto& cell : row) {
            std::string_view trimmed = trim_unicode_white_space(cell);
            if (trimmed.size() != cell.size()) cell = std::string(trimmed);
        }
    }
    return import_rows_into_pool(path, table_name, columns, rows);
}

Result<BuiltPoolTable> import_rows_into_pool(const std::filesystem::path& path, std::string_view table_name,
                                             const std::vector<std::string>& wanted_columns,
                                             const PoolRows& rows,
                                             const std::vector<PoolColumnDates>& dates) {
    QV_TRY_STATUS(check_pool_column_count(wanted_columns.size()));
    BuiltPoolTable built;
    built.table_name = pool_table_name(table_name);
    built.columns = wanted_columns;
    make_column_names_sound(built.columns);
    const std::vector<std::string>& columns = built.columns;
    built.row_count = rows.size();

    // The SQL type each column is cast to; none for text.
    std::vector<const char*> types(columns.size(), nullptr);
    for (size_t c = 0; c < columns.size(); ++c) {
        std::uint64_t non_empty = 0;
        std::uint64_t numeric_cells = 0;
        for (const auto& row : rows) {
            if (c >= row.size()) continue;
            std::string_view cell = trim_unicode_white_space(row[c]);
            if (cell.empty()) continue;
            ++non_empty;
            if (converts_to_number_whole(cell)) ++numeric_cells;
        }
        // A column is typed only when every value it holds converts: one cell that would not keeps
        // the whole column as text rather than lose that cell.
        const PoolColumnDates known = c < dates.size() ? dates[c] : PoolColumnDates{};
        const std::uint64_t date_cells = known.dates + known.date_times;
        if (date_cells > 0 && date_cells == non_empty) {
            types[c] = known.date_times > 0 ? "TIMESTAMP" : "DATE";
            (known.date_times > 0 ? built.timestamp_columns : built.date_columns).push_back(columns[c]);
        } else if (non_empty > 0 && numeric_cells == non_empty) {
            types[c] = "DOUBLE";
            built.numeric_columns.push_back(columns[c]);
        }
    }

    // The stored table name is already plain; it is quoted anyway so that names such as "order" or
    // "group", which are SQL keywords, still build.
    const std::string scratch = built.table_name + "__raw";
    const std::string quoted_table = quote_sql_ident(built.table_name);
    const std::string quoted_scratch = quote_sql_ident(scratch);

    auto db = duck::Database::open(path.string());
    if (!db.ok()) return prefixed_db_error("failed to open pool for import: ", db.error());
    auto conn = duck::Connection::connect(db.value());
    if (!conn.ok()) return prefixed_db_error("failed to open pool for import: ", conn.error());

    // The text copy is a temporary table: it lives only until the typed copy is made, so it is never
    // compressed and written into the pool file as a table of its own would be.
    std::string create = "CREATE TEMP TABLE " + quoted_scratch + " (";
    for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) create += ", ";
        create += quote_sql_ident(columns[c]) + " VARCHAR";
    }
    create += ");";
    if (auto status = conn->execute(create); !status.ok())
        return prefixed_db_error("failed to create table: ", status.error());

    {
        auto appender = duck::Appender::create(conn.value(), "main", scratch);
        if (!appender.ok()) return prefixed_db_error("failed to open appender: ", appender.error());
        if (auto status = appender->append_text_rows(rows, columns.size()); !status.ok())
            return prefixed_db_error("failed to append row: ", status.error());
        if (auto status = appender->flush(); !status.ok())
            return prefixed_db_error("failed to flush rows: ", status.error());
        if (auto status = appender->close(); !status.ok())
            return prefixed_db_error("failed to flush rows: ", status.error());
    }

    std::string items;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) items += ", ";
        std::string quoted = quote_sql_ident(columns[c]);
        if (types[c] == nullptr) {
            items += quoted;
        } else if (std::string_view(types[c]) == "DOUBLE") {
            items += "TRY_CAST(regexp_replace(" + quoted +
                     ", '[\xC2\xA3$\xE2\x82\xAC,\\s]', '', 'g') AS DOUBLE) AS " + quoted;
        } else {
            items += "TRY_CAST(" + quoted + " AS " + types[c] + ") AS " + quoted;
        }
    }
    std::string finalise = "CREATE TABLE " + quoted_table + " AS SELECT " + items + " FROM " +
                           quoted_scratch + "; DROP TABLE " + quoted_scratch + ";";
    if (auto status = conn->execute(finalise); !status.ok())
        return prefixed_db_error("failed to finalise table: ", status.error());
    return built;
}

Result<RebuiltPoolTable> rebuild_pool_table(const std::filesystem::path& path, std::string_view table_name,
                                            std::vector<std::string> columns, PoolRows rows) {
    remove_pool_files(path);
    QV_TRY_ASSIGN(BuiltPoolTable built,
                  materialise_pool_table(path, table_name, std::move(columns), std::move(rows)));
    return RebuiltPoolTable{std::move(built.table_name), std::move(built.columns), built.row_count};
}

}  // namespace quorvel
