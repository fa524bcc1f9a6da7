// read_export_file: the workbook and CSV paths as rows of JSON objects, and the JSON form of the result.
#include "import/imported_file.h"

#include "core/json_record.h"
#include "import/csv_reader.h"
#include "import/import_columns.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

namespace quorvel {
namespace {

using Json = nlohmann::json;

// The row object of `values` (one per column), built in member order so each member goes in at the end.
Json row_object(const std::vector<std::string>& columns, const std::vector<size_t>& members,
                std::vector<Json>& values) {
    Json object = Json::object();
    auto& map = object.get_ref<Json::object_t&>();
    for (size_t c : members)
        map.emplace_hint(map.end(), columns[c], std::move(values[c]));
    return object;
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

bool is_blank_value(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

bool is_not_a_workbook(const AppError& error) {
    return error.message.find("Not a zip archive") != std::string::npos ||
           error.message.find("Cannot detect file format") != std::string::npos;
}

// Puts `bits` on the cells of `keys` (ascending), beside the marks they have.
void add_marks(std::vector<std::pair<std::uint64_t, std::uint8_t>>& marked,
               const std::vector<std::uint64_t>& keys, std::uint8_t bits) {
    if (keys.empty()) return;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> out;
    out.reserve(marked.size() + keys.size());
    size_t k = 0;
    for (const auto& mark : marked) {
        for (; k < keys.size() && keys[k] < mark.first; ++k)
            out.emplace_back(keys[k], bits);
        if (k < keys.size() && keys[k] == mark.first) {
            out.emplace_back(mark.first, static_cast<std::uint8_t>(mark.second | bits));
            ++k;
        } else {
            out.push_back(mark);
        }
    }
    for (; k < keys.size(); ++k)
        out.emplace_back(keys[k], bits);
    marked = std::move(out);
}

// The sheet's rows as the file's rows hold them: (sheet row, index in rows), ascending in both.
using KeptRows = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// Marks the cells of the rows that the sheet's merged areas cover, all but each area's first cell, and
// lists the areas that cover any. A merged cell shows its first cell's value across the area; the
// others hold nothing (or what they held before the merge), which is no edit of theirs.
void mark_merged_cells(const CellRange& range, std::uint32_t header_row, const KeptRows& kept,
                       ImportedFile& out) {
    const std::uint32_t first_col = range.first_column();
    const std::uint32_t last_col = range.last_column();
    std::vector<std::uint64_t> covered;
    for (const CellArea& area : range.merged_areas) {
        if (area.last_column < first_col || area.first_column > last_col || area.last_row <= header_row)
            continue;
        auto row =
            std::lower_bound(kept.begin(), kept.end(), std::make_pair(area.first_row, std::uint64_t{0}));
        const auto rows_begin = row;
        std::uint64_t last_at = 0;
        for (; row != kept.end() && row->first <= area.last_row; ++row) {
            last_at = row->second;
            const std::uint32_t from = std::max(area.first_column, first_col);
            const std::uint32_t to = std::min(area.last_column, last_col);
            for (std::uint32_t column = from; column <= to; ++column)
                if (row->first != area.first_row || column != area.first_column)
                    covered.push_back(serial_cell_key(row->second, column - first_col));
        }
        if (row == rows_begin) continue;
        out.merged_areas.push_back({area.name(), rows_begin->second, last_at,
                                    std::max(area.first_column, first_col) - first_col,
                                    std::min(area.last_column, last_col) - first_col});
    }
    std::sort(covered.begin(), covered.end());
    covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
    add_marks(out.marked_cells, covered, cell_mark::kMergedCover);
}

Result<ImportedFile> read_workbook(const std::string& file_path, DateLocale locale,
                                   const ImportReadOptions& options) {
    QV_TRY_ASSIGN(ExportWorkbook opened, open_export_workbook(file_path, options.spreadsheet));
    Workbook& workbook = *opened.workbook;

    ImportedFile out;
    out.format = "xlsx";
    out.file_path = file_path;
    out.metadata = std::move(opened.metadata);

    QV_TRY_ASSIGN(const std::vector<std::string> choices, data_sheet_choices(workbook, out.metadata));
    std::string sheet_read;
    QV_TRY_ASSIGN(const CellRange range, read_data_sheet(choices, sheet_read, [&](const std::string& sheet) {
                      return workbook.read_sheet(sheet);
                  }));
    if (range.empty()) return make_app_error(codes::kValidation, "File is empty");
    if (auto note = settle_sheet_read(workbook, sheet_read, out.metadata))
        out.notes.push_back(std::move(*note));

    const std::uint32_t first_col = range.first_column();
    const std::uint32_t width = range.width();
    const SheetRow& header = range.rows().front();
    out.columns.assign(width, std::string());
    for (const auto& [col, cell] : header.cells)
        out.columns[col - first_col] = sheet_cell_to_text(cell);
    out.ignored_columns = ignored_columns(out.columns);
    if (header.index != range.first_row()) {
        // The first held row is always the first used row; kept as a guard for the invariant.
        return make_app_error(codes::kIo, "Failed to read Data sheet: inconsistent used area");
    }
    std::uint64_t body_rows = range.rows().size() - 1;
    if (body_rows * width > options.max_values) return too_many_values(body_rows, width);

    auto kinds = column_kinds(out.columns, out.metadata);
    const bool date1904 = workbook.uses_1904_dates();
    static const Cell kEmpty = EmptyCell{};
    const std::vector<size_t> members = member_order(out.columns);
    std::vector<Json> row_values(width);
    out.rows.reserve(body_rows);
    KeptRows kept;
    for (size_t r = 1; r < range.rows().size(); ++r) {
        const SheetRow& row = range.rows()[r];
        // Sheet row i (from 0) is row i + 1 on screen; kept in place, it goes to position i - 1.
        const size_t row_at = options.keep_row_places ? row.index - 1 : out.rows.size();
        bool keep = false;
        size_t next = 0;
        const size_t marked_before = out.marked_cells.size();
        const size_t shown_before = out.shown_texts.size();
        for (const auto& [column, marks] : row.marks)
            if (column >= first_col)
                out.marked_cells.emplace_back(serial_cell_key(row_at, column - first_col), marks);
        for (const auto& [column, text] : row.shown_texts)
            if (column >= first_col && row.marks_of(column) & cell_mark::kShownText)
                out.shown_texts.emplace_back(serial_cell_key(row_at, column - first_col), text);
        for (std::uint32_t c = 0; c < width; ++c) {
            const Cell* cell = &kEmpty;
            if (next < row.cells.size() && row.cells[next].first == first_col + c)
                cell = &row.cells[next++].second;
            Json& value = row_values[c];
            switch (kinds[c]) {
                case ColumnKind::DateTime:
                    value = datetime_cell_value(*cell, locale, date1904);
                    break;
                case ColumnKind::Date:
                    value = date_cell_value(*cell, locale, date1904);
                    break;
                case ColumnKind::Plain:
                    value = plain_cell_value(*cell, date1904);
                    // Never a blank value, so its row is kept and has the index it gets below.
                    if (std::holds_alternative<DateTimeCell>(*cell))
                        out.serial_cells.push_back(serial_cell_key(row_at, c));
                    break;
            }
            if (!is_blank_value(value)) keep = true;
        }
        // Rows with nothing in them (blank rows, rows of empty texts) are no records.
        if (!keep) {
            out.marked_cells.resize(marked_before);
            out.shown_texts.resize(shown_before);
            continue;
        }
        if (out.rows.size() < row_at) out.rows.resize(row_at);
        kept.emplace_back(row.index, row_at);
        out.rows.push_back(row_object(out.columns, members, row_values));
    }
    if (!range.merged_areas.empty()) mark_merged_cells(range, header.index, kept, out);
    out.row_count = out.rows.size();
    return out;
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
    out.ignored_columns = ignored_columns(out.columns);

    auto kinds = column_kinds(out.columns, out.metadata);
    const std::vector<size_t> members = member_order(out.columns);
    std::vector<Json> row(out.columns.size());
    std::vector<std::string_view> fields;
    std::uint64_t values = 0;
    DecimalMarkEvidence decimal_marks(out.columns, out.metadata);
    while (true) {
        auto more = reader.next_record_views(fields);
        if (!more.ok()) return make_app_error(codes::kIo, "csv row failed: " + more.error().message);
        if (!*more) break;
        values += out.columns.size();
        if (values > options.max_values) return too_many_values(out.rows.size() + 1, out.columns.size());
        for (size_t c = 0; c < out.columns.size(); ++c) {
            const std::string_view text = c < fields.size() ? fields[c] : std::string_view();
            Json& value = row[c];
            if (text.empty()) {
                value = nullptr;
                continue;
            }
            if (kinds[c] != ColumnKind::Plain) {
                auto canonical = date_column_text(text, kinds[c], locale);
                value = canonical ? Json(std::move(*canonical)) : Json(std::string(text));
            } else {
                decimal_marks.add(c, text);
                value = std::string(text);
            }
        }
        out.rows.push_back(row_object(out.columns, members, row));
    }
    out.decimal_marks = decimal_marks.marks(out.columns, out.metadata);
    out.row_count = out.rows.size();
    return out;
}

}  // namespace

Result<ExportWorkbook> open_export_workbook(const std::string& file_path, const SpreadsheetLimits& limits) {
    auto opened = open_workbook(std::filesystem::path(file_path), limits);
    if (!opened.ok()) {
        // A file named .xlsx that is no zip container (a renamed CSV, a text file): the readers' words
        // for it are about archives and formats.
        if (is_not_a_workbook(opened.error()))
            return make_app_error(opened.error().code, "This file is not an .xlsx workbook");
        return make_app_error(codes::kIo, "Failed to open xlsx: " + opened.error().message);
    }
    ExportWorkbook out;
    out.workbook = std::move(opened).value();
    // Without its metadata a date column would come back as serial numbers, and every row would look
    // changed, so a Metadata sheet that is there must be read.
    if (out.workbook->has_sheet("Metadata")) {
        auto range = out.workbook->read_sheet("Metadata");
        if (!range.ok())
            return make_app_error(codes::kIo, "Failed to read Metadata sheet: " + range.error().message);
        out.metadata = read_metadata_range(*range);
    }
    return out;
}

namespace {

// The sheets an export writes beside its data.
bool is_export_sheet(const std::string& name) {
    return name == "Metadata" || name == "Picklists";
}

// The names of the sheet's first row of cells, read without reading the rest.
Result<std::vector<std::string>> sheet_header(Workbook& workbook, const std::string& sheet) {
    std::vector<std::string> names;
    bool read = false;
    Status status = workbook.for_each_row(sheet, [&](SheetRow&& row) -> Status {
        for (const auto& [column, cell] : row.cells)
            names.push_back(sheet_cell_to_text(cell));
        read = true;
        return make_app_error(codes::kValidation, "header read");
    });
    if (!status.ok() && !read) return std::move(status).error();
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

Result<std::vector<std::string>> data_sheet_choices(Workbook& workbook,
                                                    const std::optional<ExportMetadata>& metadata) {
    std::vector<std::string> choices;
    const auto& sheets = workbook.sheets();
    if (workbook.has_sheet("Data")) {
        choices.push_back("Data");
        // A Data sheet that cannot be read is not read twice.
        if (sheets.front().name != "Data") choices.push_back(sheets.front().name);
        return choices;
    }
    std::vector<std::string> candidates;
    for (const SheetInfo& sheet : sheets)
        if (!is_export_sheet(sheet.name)) candidates.push_back(sheet.name);
    if (candidates.size() == 1) return candidates;
    // The related-objects workbook names each data sheet's object: its anchor object's sheet is the one
    // compared, wherever a sheet the user added stands.
    if (metadata && !metadata->object_name.empty())
        for (const std::string& sheet : candidates) {
            auto object = metadata->sheet_objects.find(sheet);
            if (object != metadata->sheet_objects.end() && object->second == metadata->object_name)
                return std::vector<std::string>{sheet};
        }
    // A workbook of nothing but an export's own sheets, or one without the exported columns to look for,
    // is read from its first sheet.
    if (!metadata || metadata->field_types.empty() || candidates.empty()) {
        if (!sheets.empty()) choices.push_back(sheets.front().name);
        return choices;
    }
    std::vector<std::string> matching;
    for (const std::string& sheet : candidates) {
        auto header = sheet_header(workbook, sheet);
        if (!header.ok()) continue;
        const std::unordered_set<std::string> names(header->begin(), header->end());
        bool all = true;
        for (const auto& [column, type] : metadata->field_types)
            if (!names.count(column)) all = false;
        if (all) matching.push_back(sheet);
    }
    if (matching.size() == 1) return matching;
    std::vector<std::string> exported;
    for (const auto& [column, type] : metadata->field_types)
        exported.push_back(column);
    if (matching.empty())
        return make_app_error_owned(
            codes::kValidation, "No sheet of this workbook has the exported columns (" + joined(exported) +
                                    "); its sheets are " + joined(candidates) +
                                    ". Name the sheet that holds the records \"Data\".");
    return make_app_error_owned(
        codes::kValidation, "Several sheets of this workbook have the exported columns: " + joined(matching) +
                                ". Name the one to compare \"Data\".");
}

namespace {

// What to tell the user about the sheets of `workbook` that are not `read`: none when it has no other
// sheet of data. `object` is the object the read sheet is compared as, when known.
std::optional<std::string> other_sheets_note(const Workbook& workbook, const std::string& read,
                                             const std::string& object) {
    std::vector<std::string> others;
    for (const SheetInfo& sheet : workbook.sheets())
        if (sheet.name != read && !is_export_sheet(sheet.name)) others.push_back(sheet.name);
    if (others.empty()) return std::nullopt;
    std::string note = "Only the sheet \"" + read + "\"";
    if (!object.empty()) note += " (" + object + ")";
    note += " is compared; ";
    note += others.size() == 1 ? "the sheet " + joined(others) + " is not."
                               : "the sheets " + joined(others) + " are not.";
    return note;
}

}  // namespace

std::optional<std::string> settle_sheet_read(const Workbook& workbook, const std::string& sheet,
                                             std::optional<ExportMetadata>& metadata) {
    if (metadata) {
        auto it = metadata->sheet_objects.find(sheet);
        if (it != metadata->sheet_objects.end()) metadata->object_name = it->second;
    }
    return other_sheets_note(workbook, sheet, metadata ? metadata->object_name : "");
}

ExportMetadata read_metadata_range(const CellRange& range) {
    ExportMetadata meta;
    bool field_mode = false;
    // A workbook of several objects lists its sheets under "Sheet" | "Object".
    bool sheet_mode = false;
    std::uint32_t table_row = 0;
    const std::uint32_t first_col = range.first_column();
    for (const SheetRow& row : range.rows()) {
        std::string key, value;
        for (const auto& [col, cell] : row.cells) {
            if (col == first_col) key = sheet_cell_to_text(cell);
            if (col == first_col + 1) value = sheet_cell_to_text(cell);
        }
        if (field_mode) {
            if (!key.empty() && !value.empty()) meta.field_types[key] = value;
            continue;
        }
        // The table ends at its first blank row.
        if (sheet_mode && (key.empty() || row.index != table_row + 1)) sheet_mode = false;
        if (sheet_mode) {
            table_row = row.index;
            if (!value.empty()) meta.sheet_objects[key] = value;
            continue;
        }
        if (key == "Connection") {
            meta.connection_name = value;
        } else if (key == "Org Id") {
            if (!value.empty()) meta.org_id = value;
        } else if (key == "Object" || key == "Anchor object") {
            // A workbook of several objects names its first sheet's object "Anchor object".
            meta.object_name = value;
        } else if (key == "Sheet" && value == "Object") {
            sheet_mode = true;
            table_row = row.index;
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
    return read_workbook(file_path, locale, options);
}

const MergedArea* merged_area_at(const ImportedFile& file, std::uint64_t row, std::uint64_t column) {
    for (const MergedArea& area : file.merged_areas)
        if (row >= area.first_row && row <= area.last_row && column >= area.first_column &&
            column <= area.last_column)
            return &area;
    return nullptr;
}

const std::string* shown_text_at(const ImportedFile& file, std::uint64_t row, std::uint64_t column) {
    const std::uint64_t key = serial_cell_key(row, column);
    auto it = std::lower_bound(file.shown_texts.begin(), file.shown_texts.end(), key,
                               [](const auto& shown, std::uint64_t k) { return shown.first < k; });
    return it != file.shown_texts.end() && it->first == key ? &it->second : nullptr;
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
    if (!file.ignored_columns.empty()) out["ignored_columns"] = ignored_columns_to_json(file.ignored_columns);
    if (!file.notes.empty()) out["notes"] = file.notes;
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
    if (!file.ignored_columns.empty()) {
        out += ",\"ignored_columns\":";
        out += text(ignored_columns_to_json(file.ignored_columns));
    }
    if (!file.notes.empty()) {
        out += ",\"notes\":";
        out += text(OJson(file.notes));
    }
    out += '}';
    return out;
}

std::string serialize_imported_file(const ImportedFile& file) {
    return write_imported_file(file, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvel
