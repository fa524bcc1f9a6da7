// read_export_file: the workbook and CSV paths, and the JSON form of the result.
#include "import/imported_file.h"

#include "core/json_record.h"
#include "core/memory_release.h"
#include "import/csv_reader.h"

#include <simdjson.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvel {
namespace {

using Json = nlohmann::json;

enum class ColumnKind { Plain, Date, DateTime };

std::vector<ColumnKind> column_kinds(const std::vector<std::string>& columns,
                                     const std::optional<ExportMetadata>& metadata) {
    std::vector<ColumnKind> kinds(columns.size(), ColumnKind::Plain);
    if (!metadata) return kinds;
    for (size_t i = 0; i < columns.size(); ++i) {
        auto it = metadata->field_types.find(columns[i]);
        if (it == metadata->field_types.end()) continue;
        if (it->second == "date") kinds[i] = ColumnKind::Date;
        if (it->second == "datetime") kinds[i] = ColumnKind::DateTime;
    }
    return kinds;
}

// The members of a row object: each column name once, in byte order, with the value of its last column
// (as assigning the columns in file order leaves them).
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

// The row object of `values` (one per column), built in member order so each member goes in at the end.
Json row_object(const std::vector<std::string>& columns, const std::vector<size_t>& members,
                std::vector<Json>& values) {
    Json object = Json::object();
    auto& map = object.get_ref<Json::object_t&>();
    for (size_t c : members)
        map.emplace_hint(map.end(), columns[c], std::move(values[c]));
    return object;
}

// Lower-cases the path for the extension test. No character outside ASCII lower-cases into the letters of
// ".xlsx" or ".csv", so ASCII folding decides exactly as full Unicode folding would.
std::string lower_for_extension(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Optional "+" (or "-" when signed), then one or more digits, within 64 bits.
std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
    size_t pos = 0;
    if (pos < text.size() && text[pos] == '+') ++pos;
    if (pos == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> parse_i64_text(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
    }
    auto magnitude = parse_u64_text(text);
    if (!magnitude || (!text.empty() && text[0] == '+')) return std::nullopt;
    if (negative) {
        if (*magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - *magnitude);
    }
    if (*magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

Json datetime_cell_value(const Cell& cell, DateLocale locale) {
    auto from_serial = [](double serial) -> Json {
        auto value = excel_serial_to_datetime(serial);
        return value ? Json(format_utc_datetime(*value)) : Json(nullptr);
    };
    auto from_text = [&](const std::string& text) -> Json {
        if (text.empty()) return nullptr;
        auto value = parse_datetime_text(text, locale);
        return value ? Json(format_utc_datetime(*value)) : Json(text);
    };
    if (auto* i = std::get_if<std::int64_t>(&cell)) return from_serial(static_cast<double>(*i));
    if (auto* f = std::get_if<double>(&cell)) return from_serial(*f);
    if (auto* d = std::get_if<DateTimeCell>(&cell)) return from_serial(d->serial);
    if (auto* t = std::get_if<std::string>(&cell)) return from_text(*t);
    if (auto* t = std::get_if<IsoDateTimeCell>(&cell)) return from_text(t->text);
    if (std::holds_alternative<EmptyCell>(cell)) return nullptr;
    return cell_to_json(cell);
}

Json date_cell_value(const Cell& cell, DateLocale locale) {
    auto from_serial = [](double serial) -> Json {
        auto value = excel_serial_to_date(serial);
        return value ? Json(format_civil_date(*value)) : Json(nullptr);
    };
    auto from_text = [&](const std::string& text) -> Json {
        if (text.empty()) return nullptr;
        auto value = parse_locale_date(text, locale);
        return value ? Json(format_civil_date(*value)) : Json(text);
    };
    if (auto* i = std::get_if<std::int64_t>(&cell)) {
        if (*i < 1 || *i > 150000) return nullptr;
        return from_serial(static_cast<double>(*i));
    }
    if (auto* f = std::get_if<double>(&cell)) return from_serial(*f);
    if (auto* d = std::get_if<DateTimeCell>(&cell)) return from_serial(d->serial);
    if (auto* t = std::get_if<std::string>(&cell)) return from_text(*t);
    if (auto* t = std::get_if<IsoDateTimeCell>(&cell)) return from_text(t->text);
    if (std::holds_alternative<EmptyCell>(cell)) return nullptr;
    return cell_to_json(cell);
}

bool is_blank_value(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

AppError too_many_values(std::uint64_t rows, size_t columns) {
    return make_app_error(codes::kValidation, "The file is too large to read: " + std::to_string(rows) +
                                                  " rows of " + std::to_string(columns) +
                                                  " columns. Split it into smaller files.");
}

Result<ImportedFile> read_workbook(const std::string& file_path, DateLocale locale,
                                   const ImportReadOptions& options) {
    auto opened = open_workbook(std::filesystem::path(file_path), options.spreadsheet);
    if (!opened.ok()) return make_app_error(codes::kIo, "Failed to open xlsx: " + opened.error().message);
    Workbook& workbook = **opened;

    ImportedFile out;
    out.format = "xlsx";
    out.file_path = file_path;
    if (workbook.has_sheet("Metadata")) {
        auto range = workbook.read_sheet("Metadata");
        if (range.ok()) out.metadata = read_metadata_range(*range);
    }

    Result<CellRange> data = AppError{};
    bool have_data = false;
    if (workbook.has_sheet("Data")) {
        data = workbook.read_sheet("Data");
        have_data = data.ok();
    }
    if (!have_data) {
        if (workbook.sheets().empty())
            return make_app_error(codes::kIo, "Failed to read Data sheet: no sheets");
        data = workbook.read_sheet(workbook.sheets().front().name);
        if (!data.ok())
            return make_app_error(codes::kIo, "Failed to read Data sheet: " + data.error().message);
    }
    const CellRange& range = *data;
    if (range.empty()) return make_app_error(codes::kValidation, "File is empty");

    const std::uint32_t first_col = range.first_column();
    const std::uint32_t width = range.width();
    const SheetRow& header = range.rows().front();
    out.columns.assign(width, std::string());
    for (const auto& [col, cell] : header.cells)
        out.columns[col - first_col] = cell_to_text(cell);
    if (header.index != range.first_row()) {
        // The first held row is always the first used row; kept as a guard for the invariant.
        return make_app_error(codes::kIo, "Failed to read Data sheet: inconsistent used area");
    }
    std::uint64_t body_rows = range.rows().size() - 1;
    if (body_rows * width > options.max_values) return too_many_values(body_rows, width);

    auto kinds = column_kinds(out.columns, out.metadata);
    static const Cell kEmpty = EmptyCell{};
    const std::vector<size_t> members = member_order(out.columns);
    std::vector<Json> row_values(width);
    out.rows.reserve(body_rows);
    for (size_t r = 1; r < range.rows().size(); ++r) {
        const SheetRow& row = range.rows()[r];
        bool keep = false;
        size_t next = 0;
        for (std::uint32_t c = 0; c < width; ++c) {
            const Cell* cell = &kEmpty;
            if (next < row.cells.size() && row.cells[next].first == first_col + c)
                cell = &row.cells[next++].second;
            Json& value = row_values[c];
            switch (kinds[c]) {
                case ColumnKind::DateTime:
                    value = datetime_cell_value(*cell, locale);
                    break;
                case ColumnKind::Date:
                    value = date_cell_value(*cell, locale);
                    break;
                case ColumnKind::Plain:
                    value = cell_to_json(*cell);
                    break;
            }
            if (!is_blank_value(value)) keep = true;
        }
        // Rows with nothing in them (blank rows, rows of empty texts) are no records.
        if (keep) out.rows.push_back(row_object(out.columns, members, row_values));
    }
    out.row_count = out.rows.size();
    return out;
}

std::optional<ExportMetadata> read_sidecar(const std::string& file_path) {
    std::ifstream in(file_path + ".meta.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return parse_export_metadata_json(text.str());
}

Result<ImportedFile> read_csv(const std::string& file_path, DateLocale locale,
                              const ImportReadOptions& options) {
    auto opened = CsvReader::open(std::filesystem::path(file_path));
    if (!opened.ok()) return make_app_error(codes::kIo, "Failed to open csv: " + opened.error().message);
    CsvReader& reader = **opened;

    ImportedFile out;
    out.format = "csv";
    out.file_path = file_path;
    auto header = reader.next_record(out.columns);
    if (!header.ok())
        return make_app_error(codes::kIo, "Failed to read csv headers: " + header.error().message);
    out.metadata = read_sidecar(file_path);
    if (!*header) return out;

    auto kinds = column_kinds(out.columns, out.metadata);
    const std::vector<size_t> members = member_order(out.columns);
    std::vector<Json> row(out.columns.size());
    std::vector<std::string> fields;
    std::uint64_t values = 0;
    while (true) {
        auto more = reader.next_record(fields);
        if (!more.ok()) return make_app_error(codes::kIo, "csv row failed: " + more.error().message);
        if (!*more) break;
        values += out.columns.size();
        if (values > options.max_values) return too_many_values(out.rows.size() + 1, out.columns.size());
        for (size_t c = 0; c < out.columns.size(); ++c) {
            const std::string& text = c < fields.size() ? fields[c] : std::string();
            Json& value = row[c];
            if (text.empty()) {
                value = nullptr;
            } else if (kinds[c] == ColumnKind::DateTime) {
                auto parsed = parse_datetime_text(text, locale);
                value = parsed ? Json(format_utc_datetime(*parsed)) : Json(text);
            } else if (kinds[c] == ColumnKind::Date) {
                auto parsed = parse_locale_date(text, locale);
                value = parsed ? Json(format_civil_date(*parsed)) : Json(text);
            } else {
                value = text;
            }
        }
        out.rows.push_back(row_object(out.columns, members, row));
    }
    out.row_count = out.rows.size();
    return out;
}

// Whether the file to read is a workbook (else a CSV file), or why it cannot be read.
Result<bool> check_export_path(const std::string& file_path) {
    std::string lower = lower_for_extension(file_path);
    const bool workbook = ends_with(lower, ".xlsx");
    if (!workbook && !ends_with(lower, ".csv"))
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

// The value text of one CSV field as read_csv gives it (a JSON string, or null when empty); false when
// the text is not UTF-8, which the tree path must then report.
bool append_csv_value(std::string& out, const std::string& text, ColumnKind kind, DateLocale locale) {
    if (text.empty()) {
        out += "null";
        return true;
    }
    if (kind == ColumnKind::DateTime) {
        if (auto parsed = parse_datetime_text(text, locale)) {
            json_record::append_json_string(out, format_utc_datetime(*parsed));
            return true;
        }
    } else if (kind == ColumnKind::Date) {
        if (auto parsed = parse_locale_date(text, locale)) {
            json_record::append_json_string(out, format_civil_date(*parsed));
            return true;
        }
    }
    if (!simdjson::validate_utf8(text.data(), text.size())) return false;
    json_record::append_json_string(out, text);
    return true;
}

// read_csv's answer in write_imported_file's text, written as the rows are read; none when some text is
// not UTF-8.
Result<std::optional<std::string>> csv_file_text(const std::string& file_path, DateLocale locale,
                                                 const ImportReadOptions& options) {
    auto opened = CsvReader::open(std::filesystem::path(file_path));
    if (!opened.ok()) return make_app_error(codes::kIo, "Failed to open csv: " + opened.error().message);
    CsvReader& reader = **opened;
    std::vector<std::string> columns;
    auto header = reader.next_record(columns);
    if (!header.ok())
        return make_app_error(codes::kIo, "Failed to read csv headers: " + header.error().message);
    const std::optional<ExportMetadata> metadata = read_sidecar(file_path);
    for (const auto& column : columns)
        if (!simdjson::validate_utf8(column.data(), column.size())) return std::optional<std::string>();

    const std::vector<size_t> members = member_order(columns);
    std::vector<std::string> names;
    for (size_t c : members) {
        std::string name = names.empty() ? "{" : ",";
        json_record::append_json_string(name, columns[c]);
        names.push_back(std::move(name) + ":");
    }

    std::string out;
    std::error_code ec;
    const auto file_size = std::filesystem::file_size(file_path, ec);
    if (!ec) {
        out.reserve(static_cast<size_t>(file_size) * 2 + 4096);
        advise_huge_pages(out.data(), out.capacity());
    }
    out += "{\"metadata\":";
    if (metadata) {
        // Text that is not UTF-8 fails where the tree path fails, after the rows are read.
        try {
            out += export_metadata_to_json(*metadata).dump();
        } catch (const nlohmann::json::exception&) {
            return std::optional<std::string>();
        }
    } else {
        out += "null";
    }
    out += ",\"columns\":";
    out += nlohmann::ordered_json(columns).dump();
    out += ",\"rows\":[";
    const auto kinds = column_kinds(columns, metadata);
    std::uint64_t rows = 0, values = 0;
    std::vector<std::string> fields;
    static const std::string kEmpty;
    while (*header) {
        auto more = reader.next_record(fields);
        if (!more.ok()) return make_app_error(codes::kIo, "csv row failed: " + more.error().message);
        if (!*more) break;
        values += columns.size();
        if (values > options.max_values) return too_many_values(rows + 1, columns.size());
        if (rows++ > 0) out += ',';
        if (members.empty()) out += '{';
        for (size_t m = 0; m < members.size(); ++m) {
            const size_t c = members[m];
            out += names[m];
            if (!append_csv_value(out, c < fields.size() ? fields[c] : kEmpty, kinds[c], locale))
                return std::optional<std::string>();
        }
        out += '}';
    }
    out += "],\"row_count\":";
    out += std::to_string(rows);
    out += ",\"format\":\"csv\",\"file_path\":";
    if (!simdjson::validate_utf8(file_path.data(), file_path.size())) return std::optional<std::string>();
    json_record::append_json_string(out, file_path);
    out += '}';
    return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::string> read_export_file_text(const std::string& file_path, DateLocale locale,
                                          const ImportReadOptions& options) {
    QV_TRY_ASSIGN(const bool workbook, check_export_path(file_path));
    if (!workbook) {
        QV_TRY_ASSIGN(std::optional<std::string> text, csv_file_text(file_path, locale, options));
        if (text) return std::move(*text);
    }
    QV_TRY_ASSIGN(ImportedFile file, read_export_file(file_path, locale, options));
    return write_imported_file(file, nlohmann::json::error_handler_t::strict);
}

ExportMetadata read_metadata_range(const CellRange& range) {
    ExportMetadata meta;
    bool field_mode = false;
    const std::uint32_t first_col = range.first_column();
    for (const SheetRow& row : range.rows()) {
        std::string key, value;
        for (const auto& [col, cell] : row.cells) {
            if (col == first_col) key = cell_to_text(cell);
            if (col == first_col + 1) value = cell_to_text(cell);
        }
        if (field_mode) {
            if (!key.empty() && !value.empty()) meta.field_types[key] = value;
            continue;
        }
        if (key == "Connection") {
            meta.connection_name = value;
        } else if (key == "Object") {
            meta.object_name = value;
        } else if (key == "SOQL") {
            meta.soql = value;
        } else if (key == "Record count") {
            meta.record_count = parse_u64_text(value).value_or(0);
        } else if (key == "Exported at (unix)") {
            meta.exported_at = parse_i64_text(value).value_or(0);
        } else if (key == "Field" && value == "Salesforce type") {
            field_mode = true;
        }
    }
    return meta;
}

Result<ImportedFile> read_export_file(const std::string& file_path, DateLocale locale,
                                      const ImportReadOptions& options) {
    QV_TRY_ASSIGN(const bool workbook, check_export_path(file_path));
    if (!workbook) return read_csv(file_path, locale, options);
    auto read = read_workbook(file_path, locale, options);
    // A file named .xlsx that is no zip container (a renamed CSV, a text file): the readers' words for
    // it are about archives and formats.
    if (!read.ok() && (read.error().message.find("Not a zip archive") != std::string::npos ||
                       read.error().message.find("Cannot detect file format") != std::string::npos))
        return make_app_error_owned(read.error().code, "This file is not an .xlsx workbook");
    return read;
}

nlohmann::ordered_json imported_file_to_json(const ImportedFile& file) {
    using OJson = nlohmann::ordered_json;
    OJson out = OJson::object();
    out["metadata"] = file.metadata ? export_metadata_to_json(*file.metadata) : OJson(nullptr);
    out["columns"] = file.columns;
    OJson rows = OJson::array();
    for (const Json& row : file.rows)
        rows.push_back(json_record::from_generic(row));
    out["rows"] = std::move(rows);
    out["row_count"] = file.row_count;
    out["format"] = file.format;
    out["file_path"] = file.file_path;
    return out;
}

std::string write_imported_file(const ImportedFile& file, nlohmann::json::error_handler_t on_bad_text) {
    using OJson = nlohmann::ordered_json;
    auto text = [on_bad_text](const auto& value) { return value.dump(-1, ' ', false, on_bad_text); };
    std::string out = "{\"metadata\":";
    out += file.metadata ? text(export_metadata_to_json(*file.metadata)) : std::string("null");
    out += ",\"columns\":";
    out += text(OJson(file.columns));
    out += ",\"rows\":[";
    for (std::size_t i = 0; i < file.rows.size(); ++i) {
        if (i > 0) out += ',';
        out += text(file.rows[i]);
    }
    out += "],\"row_count\":";
    out += std::to_string(file.row_count);
    out += ",\"format\":";
    out += text(OJson(file.format));
    out += ",\"file_path\":";
    out += text(OJson(file.file_path));
    out += '}';
    return out;
}

std::string serialize_imported_file(const ImportedFile& file) {
    return write_imported_file(file, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvel
