// read_export_file_text: the answer's text written while the file is read, without holding its rows;
// a file this cannot write exactly as write_imported_file would is left to the tree path, but a file
// that cannot be read fails here, as it would there, without being read a second time.
#include "import/imported_file.h"

#include "core/json_record.h"
#include "core/memory_release.h"
#include "import/csv_reader.h"
#include "import/import_columns.h"

#include <simdjson.h>

#include <cmath>
#include <filesystem>

namespace quorvel {
namespace {

using Json = nlohmann::json;

// A buffer for an answer of tens of megabytes: grown by doubling, with huge pages behind it (see
// advise_huge_pages).
void make_room(std::string& out, size_t more) {
    if (out.size() + more <= out.capacity()) return;
    out.reserve(std::max({out.capacity() * 2, out.size() + more, size_t{1} << 20}));
    advise_huge_pages(out.data(), out.capacity());
}

// The number as nlohmann writes it (a finite double).
void append_float(std::string& out, double value) {
    char buffer[64];
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// The text of a value a date column's rules give: null, a string, or what cell_to_json gives.
void append_json_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            json_record::append_json_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_float:
            append_float(out, value.get<double>());
            return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            out += value.dump();
            return;
        default:
            out += "null";
            return;
    }
}

// The value text of a cell in a column of `kind`, as write_imported_file writes the tree path's value;
// false when that value is blank (null or an empty text).
bool append_cell_value(std::string& out, const CellView& cell, ColumnKind kind, DateLocale locale,
                       bool date1904) {
    using Kind = CellView::Kind;
    if (kind != ColumnKind::Plain) {
        const Cell owned = cell_of_view(cell);
        Json value = kind == ColumnKind::Date ? date_cell_value(owned, locale, date1904)
                                              : datetime_cell_value(owned, locale, date1904);
        append_json_value(out, value);
        return !(value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()));
    }
    switch (cell.kind) {
        case Kind::Text:
            if (cell.text.empty()) break;
            json_record::append_json_string(out, cell.text);
            return true;
        case Kind::Integer:
            out += std::to_string(cell.integer);
            return true;
        case Kind::Float:
            if (!std::isfinite(cell.number)) break;
            append_float(out, cell.number);
            return true;
        case Kind::Bool:
            out += cell.boolean ? "true" : "false";
            return true;
        case Kind::DateTime:
            json_record::append_json_string(
                out, shortest_positional(serial_in_1900_system(cell.number, date1904)));
            return true;
        case Kind::IsoDateTime:
        case Kind::IsoDuration:
            json_record::append_json_string(out, cell.text);
            return !cell.text.empty();
        case Kind::Error:
            out += "\"<error: ";
            out += cell_error_name(cell.error);
            out += ">\"";
            return true;
    }
    out += "null";
    return false;
}

// `"file_path":...}` closing an answer, with the ignored columns when there are any; false when the path
// is not UTF-8 (the tree path then fails).
bool append_answer_end(std::string& out, std::uint64_t rows, const char* format, const std::string& file_path,
                       const std::vector<IgnoredColumn>& ignored,
                       const std::vector<std::string>& notes = {}) {
    if (!simdjson::validate_utf8(file_path.data(), file_path.size())) return false;
    out += "],\"row_count\":";
    out += std::to_string(rows);
    out += ",\"format\":\"";
    out += format;
    out += "\",\"file_path\":";
    json_record::append_json_string(out, file_path);
    if (!ignored.empty()) {
        // Their names are column names, already found to be UTF-8.
        out += ",\"ignored_columns\":";
        out += ignored_columns_to_json(ignored).dump();
    }
    if (!notes.empty()) {
        try {
            out += ",\"notes\":";
            out += nlohmann::ordered_json(notes).dump();
        } catch (const nlohmann::json::exception&) {
            return false;
        }
    }
    out += '}';
    return true;
}

// `{"metadata":...,"columns":[...],"rows":[` opening an answer; false when some text is not UTF-8.
bool append_answer_start(std::string& out, const std::optional<ExportMetadata>& metadata,
                         const std::vector<std::string>& columns) {
    for (const auto& column : columns)
        if (!simdjson::validate_utf8(column.data(), column.size())) return false;
    out += "{\"metadata\":";
    if (metadata) {
        try {
            out += export_metadata_to_json(*metadata).dump();
        } catch (const nlohmann::json::exception&) {
            return false;
        }
    } else {
        out += "null";
    }
    out += ",\"columns\":";
    out += nlohmann::ordered_json(columns).dump();
    out += ",\"rows\":[";
    return true;
}

// `{"name":` and `,"name":` for each member in order.
std::vector<std::string> member_names(const std::vector<std::string>& columns,
                                      const std::vector<size_t>& members) {
    std::vector<std::string> names;
    for (size_t c : members) {
        std::string name = names.empty() ? "{" : ",";
        json_record::append_json_string(name, columns[c]);
        names.push_back(std::move(name) + ":");
    }
    return names;
}

// The value text of one CSV field as read_csv gives it (a JSON string, or null when empty); false when
// the text is not UTF-8, which the tree path must then report.
bool append_csv_value(std::string& out, std::string_view text, ColumnKind kind, DateLocale locale) {
    if (text.empty()) {
        out += "null";
        return true;
    }
    if (auto canonical = date_column_text(text, kind, locale)) {
        json_record::append_json_string(out, *canonical);
        return true;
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

    const std::vector<size_t> members = member_order(columns);
    const std::vector<std::string> names = member_names(columns, members);
    std::string out;
    std::error_code ec;
    const auto file_size = std::filesystem::file_size(file_path, ec);
    make_room(out, ec ? 0 : static_cast<size_t>(file_size) * 2 + 4096);
    if (!append_answer_start(out, metadata, columns)) return std::optional<std::string>();
    const auto kinds = column_kinds(columns, metadata);
    std::uint64_t rows = 0, values = 0;
    std::vector<std::string_view> fields;
    while (*header) {
        auto more = reader.next_record_views(fields);
        if (!more.ok()) return make_app_error(codes::kIo, "csv row failed: " + more.error().message);
        if (!*more) break;
        values += columns.size();
        if (values > options.max_values) return too_many_values(rows + 1, columns.size());
        make_room(out, 64 * 1024);
        if (rows++ > 0) out += ',';
        if (members.empty()) out += '{';
        for (size_t m = 0; m < members.size(); ++m) {
            const size_t c = members[m];
            out += names[m];
            if (!append_csv_value(out, c < fields.size() ? fields[c] : std::string_view(), kinds[c], locale))
                return std::optional<std::string>();
        }
        out += '}';
    }
    if (!append_answer_end(out, rows, "csv", file_path, ignored_columns(columns)))
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(out));
}

// A sheet is plain when its rows come in order, each row's cells in column order, and no cell lies
// outside the columns of its first row: the used area then starts at the first row's first cell and
// is as wide as that row, so each row is written as it is found. Anything else stops the writing. Past
// the cap on values nothing more is written, but the rows are still counted for the error.
class PlainSheetWriter {
  public:
    PlainSheetWriter(std::string& out, const std::optional<ExportMetadata>& metadata, DateLocale locale,
                     bool date1904, std::uint64_t max_values)
        : out_(out), metadata_(metadata), locale_(locale), date1904_(date1904), max_values_(max_values) {}

    // False when the sheet is not plain, or a text is not UTF-8.
    bool cell(std::uint32_t row, std::uint32_t column, const CellView& cell) {
        if (!in_row_ || row != row_) {
            if (in_row_ && (row < row_ || !finish_row())) return false;
            in_row_ = true;
            row_ = row;
            last_column_ = 0;
        } else if (column <= last_column_) {
            return false;
        }
        last_column_ = column;
        if (!have_header_) {
            if (header_.empty()) first_column_ = column;
            header_.emplace_back(column, sheet_cell_to_text(cell_of_view(cell)));
            return true;
        }
        if (column < first_column_ || column - first_column_ >= slots_.size()) return false;
        Slot& slot = slots_[column - first_column_];
        slot.set = true;
        slot.cell = cell;
        slot.cell.text = {};
        slot.offset = text_.size();
        slot.length = cell.text.size();
        text_.append(cell.text);
        touched_.push_back(column - first_column_);
        return true;
    }

    // Writes the last row and closes the rows; false as for cell().
    bool finish(std::uint64_t& rows) {
        if (in_row_ && !finish_row()) return false;
        in_row_ = false;
        rows = rows_;
        return true;
    }

    // The header's columns that a later one of the same name hides.
    const std::vector<IgnoredColumn>& ignored() const { return ignored_; }
    // After finish(): whether the sheet had a cell at all, and whether its rows hold more values than
    // may be read (rows below the header, as many as the header is wide).
    bool empty() const { return !have_header_; }
    bool over_value_cap() const { return over_; }
    std::uint64_t body_rows() const { return body_rows_; }
    size_t width() const { return slots_.size(); }

  private:
    struct Slot {
        bool set = false;
        CellView cell;
        size_t offset = 0, length = 0;
    };

    bool finish_row() {
        if (!have_header_) return start_rows();
        ++body_rows_;
        if (body_rows_ * slots_.size() > max_values_) over_ = true;
        if (over_) {
            clear_row();
            return true;
        }
        make_room(out_, 4096 + text_.size() * 2 + names_bytes_);
        const size_t start = out_.size();
        if (rows_ > 0) out_ += ',';
        bool keep = false;
        for (size_t m = 0; m < members_.size(); ++m) {
            const size_t c = members_[m];
            out_ += names_[m];
            Slot& slot = slots_[c];
            if (!slot.set) {
                out_ += "null";
                continue;
            }
            CellView cell = slot.cell;
            cell.text = std::string_view(text_).substr(slot.offset, slot.length);
            if (append_cell_value(out_, cell, kinds_[c], locale_, date1904_)) keep = true;
        }
        out_ += '}';
        // Rows with nothing in them (blank rows, rows of empty texts) are no records.
        if (keep)
            ++rows_;
        else
            out_.resize(start);
        clear_row();
        return true;
    }

    void clear_row() {
        for (size_t c : touched_)
            slots_[c].set = false;
        touched_.clear();
        text_.clear();
    }

    bool start_rows() {
        have_header_ = true;
        const std::uint32_t width = header_.back().first - first_column_ + 1;
        std::vector<std::string> columns(width);
        for (auto& [column, text] : header_)
            columns[column - first_column_] = std::move(text);
        header_.clear();
        kinds_ = column_kinds(columns, metadata_);
        members_ = member_order(columns);
        ignored_ = ignored_columns(columns);
        names_ = member_names(columns, members_);
        for (const auto& name : names_)
            names_bytes_ += name.size() + 4;
        slots_.assign(width, Slot{});
        return append_answer_start(out_, metadata_, columns);
    }

    std::string& out_;
    const std::optional<ExportMetadata>& metadata_;
    DateLocale locale_;
    bool date1904_;
    std::uint64_t max_values_;
    bool in_row_ = false, have_header_ = false, over_ = false;
    std::uint32_t row_ = 0, last_column_ = 0, first_column_ = 0;
    std::vector<std::pair<std::uint32_t, std::string>> header_;
    std::vector<ColumnKind> kinds_;
    std::vector<size_t> members_;
    std::vector<IgnoredColumn> ignored_;
    std::vector<std::string> names_;
    size_t names_bytes_ = 0;
    std::vector<Slot> slots_;
    std::vector<size_t> touched_;
    std::string text_;  // the texts of the current row's cells
    std::uint64_t body_rows_ = 0, rows_ = 0;
};

// read_workbook's answer in write_imported_file's text, written as the cells stream by; none when a data
// sheet is not plain (or holds text that is not UTF-8), for the tree path to answer. Every failure is
// the tree path's, with its words.
Result<std::optional<std::string>> workbook_file_text(const std::string& file_path, DateLocale locale,
                                                      const ImportReadOptions& options) {
    QV_TRY_ASSIGN(ExportWorkbook opened, open_export_workbook(file_path, options.spreadsheet));
    Workbook& workbook = *opened.workbook;
    std::optional<ExportMetadata>& metadata = opened.metadata;
    // The sheet to read, and with it the object of its metadata, is known before its cells are written.
    QV_TRY_ASSIGN(const std::vector<std::string> choices, data_sheet_choices(workbook, metadata));
    std::vector<std::string> notes;
    const std::string first_choice = choices.empty() ? std::string() : choices.front();
    if (!choices.empty())
        if (auto note = settle_sheet_read(workbook, first_choice, metadata))
            notes.push_back(std::move(*note));
    std::string out;
    std::error_code ec;
    const auto file_size = std::filesystem::file_size(file_path, ec);
    // Sheets pack ten to twenty times; the answer is about as long as the sheet's XML.
    make_room(out, ec ? 0 : static_cast<size_t>(file_size) * 12 + 4096);
    std::optional<PlainSheetWriter> writer;
    // False when the sheet is not plain: the tree path answers then, whatever the other choices hold.
    std::string sheet_read;
    QV_TRY_ASSIGN(
        const bool plain, read_data_sheet(choices, sheet_read, [&](const std::string& sheet) -> Result<bool> {
            out.clear();
            writer.emplace(out, metadata, locale, workbook.uses_1904_dates(), options.max_values);
            bool plain = true;
            Status read = workbook.for_each_cell(
                sheet, [&](std::uint32_t row, std::uint32_t column, const CellView& cell) -> Status {
                    if (writer->cell(row, column, cell)) return ok_status();
                    plain = false;
                    return make_app_error(codes::kValidation, "not plain");
                });
            if (!plain) return false;
            if (!read.ok()) return std::move(read).error();
            return true;
        }));
    if (!plain) return std::optional<std::string>();
    // Another sheet was read than the first choice (it could not be read): the tree path answers.
    if (sheet_read != first_choice) return std::optional<std::string>();
    std::uint64_t rows = 0;
    if (!writer->finish(rows)) return std::optional<std::string>();
    if (writer->empty()) return make_app_error(codes::kValidation, "File is empty");
    if (writer->over_value_cap()) return too_many_values(writer->body_rows(), writer->width());
    if (!append_answer_end(out, rows, "xlsx", file_path, writer->ignored(), notes))
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::string> read_export_file_text(const std::string& file_path, DateLocale locale,
                                          const ImportReadOptions& options) {
    QV_TRY_ASSIGN(const bool workbook, check_export_path(file_path));
    if (workbook) {
        QV_TRY_ASSIGN(std::optional<std::string> text, workbook_file_text(file_path, locale, options));
        if (text) return std::move(*text);
    } else {
        QV_TRY_ASSIGN(std::optional<std::string> text, csv_file_text(file_path, locale, options));
        if (text) return std::move(*text);
    }
    QV_TRY_ASSIGN(ImportedFile file, read_export_file(file_path, locale, options));
    return write_imported_file(file, nlohmann::json::error_handler_t::strict);
}

}  // namespace quorvel
