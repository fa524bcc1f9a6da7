// Reading a CSV or workbook file into a pool table, and registering the pool.
#include "data_pool/pool_from_file.h"

#include "core/ascii_case.h"
#include "core/clock.h"
#include "core/private_files.h"
#include "core/runtime.h"
#include "core/user_names.h"
#include "core/utf8.h"
#include "core/white_space.h"
#include "data_pool/pool_lock.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_registry.h"
#include "import/csv_reader.h"
#include "import/dates.h"
#include "import/spreadsheet.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <system_error>

namespace quorvel {
namespace {

AppError io_failure(std::string_view prefix, const AppError& cause) {
    return make_app_error_owned(codes::kIo, std::string(prefix) + cause.message);
}

// The text after the last point of the file name, lower-cased; empty when the name has no point but a
// leading one, or the extension is not valid UTF-8.
std::string lower_extension(const std::string& file_path) {
    const std::string name = std::filesystem::path(file_path).filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name.substr(dot + 1);
    if (!utf8_valid(extension)) return {};
    return ascii_lowered(extension);
}

Result<PoolRows> read_csv_rows(const std::string& file_path) {
    auto opened = CsvReader::open(std::filesystem::path(file_path));
    if (!opened.ok()) return io_failure("failed to open csv: ", opened.error());
    CsvReader& reader = **opened;
    reader.allow_ragged_records();
    PoolRows rows;
    std::vector<std::string_view> fields;
    for (;;) {
        auto more = reader.next_record_views(fields);
        if (!more.ok()) return io_failure("failed to read csv row: ", more.error());
        if (!*more) break;
        rows.emplace_back(fields.begin(), fields.end());
    }
    return rows;
}

Result<PoolSourceRows> read_workbook_rows(const std::string& file_path) {
    auto opened = open_workbook(std::filesystem::path(file_path));
    if (!opened.ok()) return io_failure("failed to open xlsx: ", opened.error());
    Workbook& workbook = **opened;
    if (workbook.sheets().empty()) return make_app_error(codes::kValidation, "workbook has no sheets");
    auto range = workbook.read_sheet(workbook.sheets().front().name);
    if (!range.ok()) return io_failure("failed to read sheet: ", range.error());
    const bool date1904 = workbook.uses_1904_dates();
    // Rows without a cell would be dropped as empty, so only the rows found are handed on.
    PoolSourceRows source;
    source.rows.reserve(range->rows().size());
    const std::uint32_t first_column = range->first_column();
    for (const SheetRow& found : range->rows()) {
        const auto index = static_cast<std::uint32_t>(source.rows.size());
        std::vector<std::string> row(found.cells.back().first - first_column + 1);
        for (const auto& [column, cell] : found.cells) {
            std::string& text = row[column - first_column];
            if (const auto* date = std::get_if<DateTimeCell>(&cell)) {
                if (auto written = pool_date_text(date->serial, date1904)) {
                    text = std::move(written->text);
                    source.dates.push_back({index, column - first_column, written->has_time});
                    continue;
                }
            }
            text = sheet_cell_to_text(cell);
        }
        source.rows.push_back(std::move(row));
    }
    return source;
}

bool row_has_text(const std::vector<std::string>& row) {
    for (const auto& cell : row)
        if (!cell.empty()) return true;
    return false;
}

void trim_in_place(std::string& cell) {
    if (cell.empty()) return;
    // Most cells start and end with a visible ASCII character and need no decoding.
    const auto visible = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
    if (visible(cell.front()) && visible(cell.back())) return;
    const std::string_view trimmed = trim_unicode_white_space(cell);
    if (trimmed.size() == cell.size()) return;
    const size_t start = static_cast<size_t>(trimmed.data() - cell.data());
    cell.erase(start + trimmed.size());
    cell.erase(0, start);
}

}  // namespace

std::optional<PoolDateText> pool_date_text(double serial, bool date1904) {
    // Day 0 of the 1900 date system is 1899-12-30; of the 1904 system, 1462 days later.
    static const std::int64_t kEpoch = days_from_civil(CivilDate{1899, 12, 30});
    static const std::int64_t kLastDay = days_from_civil(CivilDate{9999, 12, 31}) - kEpoch;
    constexpr std::int64_t kMsPerDay = 86'400'000;
    // In the 1904 system serial 0 is 1904-01-01 itself; in the 1900 system a serial below 1 is a time
    // of day alone.
    const double days = serial_in_1900_system(serial, date1904);
    if (!(days >= 1.0)) return std::nullopt;
    if (!(days < static_cast<double>(kLastDay + 1))) return std::nullopt;
    const auto ms = static_cast<std::int64_t>(std::llround(days * static_cast<double>(kMsPerDay)));
    const std::int64_t day = ms / kMsPerDay;
    std::int64_t of_day = ms % kMsPerDay;
    if (day > kLastDay) return std::nullopt;
    PoolDateText out;
    out.text = format_civil_date(civil_from_days(kEpoch + day));
    if (of_day == 0) return out;
    out.has_time = true;
    char clock[24];
    const auto part = [&](std::int64_t unit) {
        const std::int64_t value = of_day / unit;
        of_day %= unit;
        return static_cast<int>(value);
    };
    const int hours = part(3'600'000), minutes = part(60'000), seconds = part(1000);
    const int millis = static_cast<int>(of_day);
    if (millis == 0)
        std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", hours, minutes, seconds);
    else
        std::snprintf(clock, sizeof clock, " %02d:%02d:%02d.%03d", hours, minutes, seconds, millis);
    out.text += clock;
    return out;
}

Result<PoolSourceRows> read_pool_source(const std::string& file_path) {
    const std::string extension = lower_extension(file_path);
    if (extension == "csv") {
        QV_TRY_ASSIGN(PoolRows rows, read_csv_rows(file_path));
        return PoolSourceRows{std::move(rows), {}};
    }
    if (extension == "xlsx" || extension == "xlsm" || extension == "xls")
        return read_workbook_rows(file_path);
    return make_app_error(codes::kValidation, "unsupported file type - use .csv or .xlsx");
}

Result<PoolRows> read_pool_source_rows(const std::string& file_path) {
    QV_TRY_ASSIGN(PoolSourceRows source, read_pool_source(file_path));
    return std::move(source.rows);
}

Result<BuiltPoolTable> read_pool_source_file(const std::string& file_path,
                                             const std::filesystem::path& pool_file,
                                             std::string_view pool_name) {
    QV_TRY_ASSIGN(PoolSourceRows source, read_pool_source(file_path));
    return prepare_file_rows(pool_file, pool_name, std::move(source.rows), source.dates);
}

Result<BuiltPoolTable> prepare_file_rows(const std::filesystem::path& pool_file, std::string_view pool_name,
                                         PoolRows rows, const std::vector<PoolDateCell>& dates) {
    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.size());
    if (width == 0) return make_app_error(codes::kValidation, "file has no data");

    // Cells past the end of a short row are empty; rows are padded only once the empty columns are gone.
    std::vector<bool> filled(width, false);
    for (auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            trim_in_place(row[c]);
            if (!row[c].empty()) filled[c] = true;
        }
    std::vector<size_t> kept;
    for (size_t c = 0; c < width; ++c)
        if (filled[c]) kept.push_back(c);
    if (kept.empty()) return make_app_error(codes::kValidation, "file has no non-empty columns");
    QV_TRY_STATUS(check_pool_column_count(kept.size()));
    for (auto& row : rows) {
        if (kept.size() == width) {
            row.resize(width);
            continue;
        }
        std::vector<std::string> reduced(kept.size());
        for (size_t k = 0; k < kept.size(); ++k)
            if (kept[k] < row.size()) reduced[k] = std::move(row[kept[k]]);
        row = std::move(reduced);
    }

    size_t header = 0;
    for (; header < rows.size(); ++header) {
        size_t count = 0;
        for (const auto& cell : rows[header])
            count += !cell.empty();
        if (count * 2 > kept.size()) break;
    }
    if (header == rows.size()) return make_app_error(codes::kValidation, "could not find a header row");

    std::vector<std::string> columns;
    columns.reserve(kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
        std::string name = rows[header][k];
        if (name.empty()) name = "column_" + std::to_string(k + 1);
        for (char& c : name)
            if (c == '"') c = '\'';
        columns.push_back(std::move(name));
    }
    dedupe_column_names(columns);

    // The date cells of each kept column below the header, for the builder to type the column by.
    std::vector<PoolColumnDates> column_dates;
    if (!dates.empty()) {
        std::vector<size_t> kept_at(width, kept.size());
        for (size_t k = 0; k < kept.size(); ++k)
            kept_at[kept[k]] = k;
        column_dates.resize(kept.size());
        for (const PoolDateCell& date : dates) {
            if (date.row <= header || date.column >= width || kept_at[date.column] == kept.size()) continue;
            PoolColumnDates& column = column_dates[kept_at[date.column]];
            ++(date.has_time ? column.date_times : column.dates);
        }
    }

    // The data rows move down over the header and the rows above it.
    size_t out = 0;
    for (size_t r = header + 1; r < rows.size(); ++r)
        if (row_has_text(rows[r])) rows[out++] = std::move(rows[r]);
    rows.resize(out);
    return import_rows_into_pool(pool_file, pool_name, columns, rows, column_dates);
}

Result<DataPoolRow> create_data_pool(const DbHandle& db, const Result<std::filesystem::path>& pools,
                                     const std::string& name, const std::string& file_path) {
    QV_TRY_STATUS(check_user_name("Data pool name", name));
    const std::string id = new_uuid_v4();
    if (!pools.ok()) return pools.error();
    if (auto failure = make_private_folder(*pools))
        return make_app_error_owned(codes::kIo, "failed to create pools dir: " + *failure);
    const std::filesystem::path pool_file = pool_file_path(*pools, id);

    // Held from the first write of the file until its row is in, as by every build.
    PoolLock pool_lock = lock_pool(id);
    QV_TRY_ASSIGN(PoolCreationNote creation, note_pool_creation(db, id));
    Result<BuiltPoolTable> built = Runtime::instance().run_blocking<BuiltPoolTable>(
        "import", codes::kInference,
        [file_path, pool_file, name] { return read_pool_source_file(file_path, pool_file, name); });
    // No row will ever name a file of a failed build, so it goes at once.
    if (!built.ok()) {
        remove_pool_files(pool_file);
        return std::move(built).error();
    }

    DataPoolRow row;
    row.id = id;
    row.name = name;
    row.table_name = built->table_name;
    row.source_file = file_path;
    row.row_count = static_cast<std::int64_t>(built->row_count);
    row.columns = built->columns;
    row.created_at = now_unix_seconds();
    const std::string columns_json =
        nlohmann::json(row.columns).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Status inserted = [&]() -> Status {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        auto changed = db_execute(
            guard,
            "INSERT INTO data_pools (id, name, table_name, source_file, row_count, "
            "columns_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            {row.id, row.name, row.table_name, file_path, row.row_count, columns_json, row.created_at});
        if (!changed.ok())
            return make_app_error_owned(codes::kDb, "failed to save pool: " + changed.error().message);
        return ok_status();
    }();
    if (!inserted.ok()) {
        remove_pool_files(pool_file);
        return inserted.error();
    }
    return row;
}

}  // namespace quorvel
