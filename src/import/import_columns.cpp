// The per-column rules and file checks of reading an export back.
#include "import/import_columns.h"

#include "core/ascii_case.h"
#include "core/picked_file.h"
#include "core/white_space.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <unordered_map>

namespace quorvel {

using Json = nlohmann::json;

std::vector<ColumnKind> column_kinds(const std::vector<std::string>& columns,
                                     const std::optional<ExportMetadata>& metadata) {
    std::vector<ColumnKind> kinds(columns.size(), ColumnKind::Plain);
    if (!metadata) return kinds;
    for (size_t i = 0; i < columns.size(); ++i) {
        auto it = metadata->field_types.find(columns[i]);
        // A header the user left a blank beside ("CloseDate ") is still its column.
        if (it == metadata->field_types.end())
            it = metadata->field_types.find(std::string(trim_unicode_white_space(columns[i])));
        if (it == metadata->field_types.end()) continue;
        if (it->second == "date") kinds[i] = ColumnKind::Date;
        if (it->second == "datetime") kinds[i] = ColumnKind::DateTime;
    }
    return kinds;
}

std::vector<size_t> member_order(const std::vector<std::string>& columns) {
    std::vector<size_t> order(columns.size());
    for (size_t c = 0; c < columns.size(); ++c)
        order[c] = c;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return columns[a] < columns[b]; });
    std::vector<size_t> members;
    for (size_t i = 0; i < order.size(); ++i)
        if (i + 1 == order.size() || columns[order[i + 1]] != columns[order[i]]) members.push_back(order[i]);
    return members;
}

std::vector<IgnoredColumn> ignored_columns(const std::vector<std::string>& columns) {
    std::vector<IgnoredColumn> ignored;
    const std::vector<size_t> members = member_order(columns);
    if (members.size() == columns.size()) return ignored;
    std::unordered_map<std::string_view, size_t> kept;
    for (size_t c : members)
        kept.emplace(columns[c], c);
    for (size_t c = 0; c < columns.size(); ++c) {
        const size_t last = kept.at(columns[c]);
        if (last != c) ignored.push_back({c, columns[c], last});
    }
    return ignored;
}

nlohmann::ordered_json ignored_columns_to_json(const std::vector<IgnoredColumn>& ignored) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const IgnoredColumn& column : ignored)
        out.push_back({{"index", column.index}, {"name", column.name}, {"kept_index", column.kept_index}});
    return out;
}

namespace {

// What stands for a serial that names no date or date-time: the number itself (its text when it is
// not finite, which JSON cannot hold), so the diff reports the cell instead of clearing the field.
Json out_of_range_serial(const Cell& cell) {
    if (auto* i = std::get_if<std::int64_t>(&cell)) return *i;
    const double serial =
        std::holds_alternative<double>(cell) ? std::get<double>(cell) : std::get<DateTimeCell>(cell).serial;
    if (std::isfinite(serial)) return serial;
    return shortest_positional(serial);
}

// The serial of a number cell in the 1900 date system; none for a cell that is no number.
std::optional<double> serial_of(const Cell& cell, bool date1904) {
    double serial = 0;
    if (auto* i = std::get_if<std::int64_t>(&cell))
        serial = static_cast<double>(*i);
    else if (auto* f = std::get_if<double>(&cell))
        serial = *f;
    else if (auto* d = std::get_if<DateTimeCell>(&cell))
        serial = d->serial;
    else
        return std::nullopt;
    return serial_in_1900_system(serial, date1904);
}

}  // namespace

Json datetime_cell_value(const Cell& cell, DateLocale locale, bool date1904) {
    auto from_text = [&](const std::string& text) -> Json {
        if (text.empty()) return nullptr;
        auto value = canonical_date_text(text, DateKind::DateTime, locale);
        return value ? Json(std::move(*value)) : Json(text);
    };
    if (auto serial = serial_of(cell, date1904)) {
        auto value = excel_serial_to_datetime(*serial);
        return value ? Json(format_utc_datetime(*value)) : out_of_range_serial(cell);
    }
    if (auto* t = std::get_if<std::string>(&cell)) return from_text(*t);
    if (auto* t = std::get_if<IsoDateTimeCell>(&cell)) return from_text(t->text);
    if (std::holds_alternative<EmptyCell>(cell)) return nullptr;
    return cell_to_json(cell);
}

Json date_cell_value(const Cell& cell, DateLocale locale, bool date1904) {
    auto from_text = [&](const std::string& text) -> Json {
        if (text.empty()) return nullptr;
        auto value = canonical_date_text(text, DateKind::Date, locale);
        return value ? Json(std::move(*value)) : Json(text);
    };
    if (auto serial = serial_of(cell, date1904)) {
        auto value = excel_serial_to_date(*serial);
        return value ? Json(format_civil_date(*value)) : out_of_range_serial(cell);
    }
    if (auto* t = std::get_if<std::string>(&cell)) return from_text(*t);
    if (auto* t = std::get_if<IsoDateTimeCell>(&cell)) return from_text(t->text);
    if (std::holds_alternative<EmptyCell>(cell)) return nullptr;
    return cell_to_json(cell);
}

Json plain_cell_value(const Cell& cell, bool date1904) {
    if (date1904) {
        if (auto* d = std::get_if<DateTimeCell>(&cell))
            return shortest_positional(serial_in_1900_system(d->serial, true));
    }
    return cell_to_json(cell);
}

Json serial_text_value(std::string_view text, ColumnKind kind) {
    // Only what shortest_positional writes for a number: an optional "-", digits, an optional fraction.
    size_t pos = text.size() > 0 && text[0] == '-' ? 1 : 0;
    size_t digits = 0;
    bool point = false;
    for (size_t i = pos; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            ++digits;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            return nullptr;
        }
    }
    if (digits == 0) return nullptr;
    double serial = 0;
    auto read = std::from_chars(text.data(), text.data() + text.size(), serial);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size()) return nullptr;
    if (kind == ColumnKind::Date) {
        auto date = excel_serial_to_date(serial);
        return date ? Json(format_civil_date(*date)) : Json(nullptr);
    }
    if (kind == ColumnKind::DateTime) {
        auto value = excel_serial_to_datetime(serial);
        return value ? Json(format_utc_datetime(*value)) : Json(nullptr);
    }
    return nullptr;
}

AppError too_many_values(std::uint64_t rows, size_t columns) {
    return make_app_error(codes::kValidation, "The file is too large to read: " + std::to_string(rows) +
                                                  " rows of " + std::to_string(columns) +
                                                  " columns. Split it into smaller files.");
}

std::optional<ExportMetadata> read_sidecar(const std::string& file_path) {
    // A sidecar that is no regular file, or one past the limit, is read as no sidecar at all.
    PickedBytes text = read_picked_file(file_path + ".meta.json", kMetadataFileLimit);
    if (text.error) return std::nullopt;
    return parse_export_metadata_json(text.bytes);
}

Result<bool> check_export_path(const std::string& file_path) {
    // No character outside ASCII folds into the letters of ".xlsx" or ".csv", so ASCII folding decides
    // exactly as full Unicode folding would.
    const bool workbook = ascii_iends_with(file_path, ".xlsx");
    if (!workbook && !ascii_iends_with(file_path, ".csv"))
        return make_app_error_owned(codes::kValidation,
                                    "Quorvel reads .csv, .xlsx files; this one is neither: " + file_path);
    // Said in words a person can act on, before a reader answers with the system's own.
    std::error_code ec;
    const auto status = std::filesystem::status(file_path, ec);
    if (!std::filesystem::exists(status)) return make_app_error_owned(codes::kIo, "No file at " + file_path);
    if (std::filesystem::is_directory(status))
        return make_app_error_owned(codes::kIo, file_path + " is a folder");
    return workbook;
}

}  // namespace quorvel
