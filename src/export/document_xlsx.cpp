// Cell XML exactly as libxlsxwriter's constant-memory mode writes it, for the cells export_element_cell
// gives; a test compares the sheets both write for the same records.
#include "export/document_xlsx.h"

#include "export/document_cells.h"
#include "export/number_chars.h"
#include "export/zip_writer.h"

#include <zip.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace quorvel {

namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kFlushAt = 256 * 1024;
constexpr double kMaxNumberChars = 11;
constexpr const char* kDataSheetEntry = "xl/worksheets/sheet1.xml";

// The widest line of a text, in Unicode scalar values (the text is valid UTF-8).
double text_chars(std::string_view text) {
    std::size_t widest = 0, line = 0;
    for (char c : text) {
        if (c == '\n') {
            widest = std::max(widest, line);
            line = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++line;
        }
    }
    return static_cast<double>(std::max(widest, line));
}

// The text the writer sees: it takes a C string, so a text ends at its first NUL.
std::string_view c_text(std::string_view text) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    return nul ? text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())) : text;
}

// The Id of the record at `index` when it is a text, else the empty text.
std::string document_record_id(dom::array records, std::size_t index) {
    dom::element record;
    std::string_view id;
    if (records.at(index).get(record) != simdjson::SUCCESS || !record.is_object() ||
        record.get_object().value_unsafe().at_key("Id").get_string().get(id) != simdjson::SUCCESS)
        return {};
    return std::string(id);
}

// One member value as the cell rule sees it, without copying its text when it is a string.
struct CellView {
    ExportCell::Kind kind = ExportCell::Kind::None;
    bool boolean = false;
    double number = 0;
    std::size_t number_chars = 0;
    std::string_view text;
    std::string held;  // the text of an array or a nested record
};

void view_cell(dom::element value, CellView& cell, std::string& scratch) {
    cell.kind = ExportCell::Kind::None;
    switch (value.type()) {
        case dom::element_type::STRING:
            cell.kind = ExportCell::Kind::Text;
            cell.text = value.get_string().value_unsafe();
            return;
        case dom::element_type::BOOL:
            cell.kind = ExportCell::Kind::Boolean;
            cell.boolean = value.get_bool().value_unsafe();
            return;
        case dom::element_type::INT64:
        case dom::element_type::UINT64:
        case dom::element_type::DOUBLE: {
            scratch.clear();
            if (value.type() == dom::element_type::INT64) {
                cell.number = static_cast<double>(value.get_int64().value_unsafe());
                append_integer_text(scratch, value.get_int64().value_unsafe());
            } else if (value.type() == dom::element_type::UINT64) {
                cell.number = static_cast<double>(value.get_uint64().value_unsafe());
                append_integer_text(scratch, value.get_uint64().value_unsafe());
            } else {
                cell.number = value.get_double().value_unsafe();
                append_number_text(scratch, cell.number);
            }
            if (integer_needs_text_cell(scratch)) {
                cell.kind = ExportCell::Kind::Text;
                cell.text = scratch;
                return;
            }
            cell.kind = ExportCell::Kind::Number;
            cell.number_chars = scratch.size();
            return;
        }
        case dom::element_type::NULL_VALUE:
            return;
        default: {
            ExportCell full = export_element_cell(value);
            cell.kind = full.kind;
            cell.held = std::move(full.text);
            cell.text = cell.held;
            return;
        }
    }
}

// Calls fn(row, column, cell) for every cell of the records, row by row, columns in order; a failure
// of fn stops the walk and is the answer.
template <typename Fn>
std::optional<std::string> for_each_cell(dom::array records, const std::vector<std::string>& columns,
                                         Fn&& fn) {
    DocumentRow row(columns);
    CellView cell;
    std::string scratch;
    std::size_t i = 0;
    for (dom::element record : records) {
        const std::size_t at = i++;
        if (!record.is_object()) continue;
        if (at + 1 >= LXW_ROW_MAX) return xlsx_error_text(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
        row.fill(record.get_object().value_unsafe());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (!row.has(c)) continue;
            view_cell(row.value(c), cell, scratch);
            if (cell.kind == ExportCell::Kind::None) continue;
            if (auto failure = fn(static_cast<std::uint32_t>(at + 1), static_cast<std::uint16_t>(c), cell))
                return failure;
        }
    }
    return std::nullopt;
}

void append_escaped(std::string& out, std::string_view text) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char* with = nullptr;
        char control[8];
        if (c == '&') {
            with = "&amp;";
        } else if (c == '<') {
            with = "&lt;";
        } else if (c == '>') {
            with = "&gt;";
        } else if (c == '_') {
            if (!starts_ooxml_escape(text, i)) continue;
            with = "_x005F_";
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            static const char* const hex = "0123456789ABCDEF";
            std::memcpy(control, "_x00", 4);
            control[4] = hex[c >> 4];
            control[5] = hex[c & 15];
            control[6] = '_';
            control[7] = '\0';
            with = control;
        } else {
            continue;
        }
        out.append(text.data() + plain, i - plain);
        out.append(with);
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

void append_cell_ref(std::string& out, const std::string& letters, std::uint32_t row) {
    out.append("<c r=\"");
    out.append(letters);
    char digits[12];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, row + 1).ptr);
    out.push_back('"');
}

void append_cell(std::string& out, const std::string& letters, std::uint32_t row, const CellView& cell) {
    append_cell_ref(out, letters, row);
    switch (cell.kind) {
        case ExportCell::Kind::Boolean:
            out.append(cell.boolean ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>");
            return;
        case ExportCell::Kind::Number: {
            out.append("><v>");
            char digits[40];
            char* end =
                std::to_chars(digits, digits + sizeof digits, cell.number, std::chars_format::general, 16)
                    .ptr;
            // As printf's %.16G, which the writer uses.
            for (char* p = digits; p < end; ++p)
                if (*p == 'e') *p = 'E';
            out.append(digits, end);
            out.append("</v></c>");
            return;
        }
        default: {
            const std::string_view text = c_text(cell.text);
            out.append(" t=\"inlineStr\"><is>");
            out.append(is_space(text.front()) || is_space(text.back()) ? "<t xml:space=\"preserve\">"
                                                                       : "<t>");
            append_escaped(out, text);
            out.append("</t></is></c>");
            return;
        }
    }
}

std::string range_text(std::uint32_t first_row, std::uint16_t first_col, std::uint32_t last_row,
                       std::uint16_t last_col) {
    std::string out = column_letters(first_col) + std::to_string(first_row + 1);
    if (first_row != last_row || first_col != last_col)
        out += ":" + column_letters(last_col) + std::to_string(last_row + 1);
    return out;
}

struct ZipReader {
    zip_t* archive = nullptr;
    ~ZipReader() {
        if (archive) zip_discard(archive);
    }
};

std::optional<std::string> read_entry(zip_t* archive, zip_uint64_t index, std::string& out) {
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0) return std::string(zip_strerror(archive));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!file) return std::string(zip_strerror(archive));
    out.resize(stat.size);
    if (stat.size > 0 && zip_fread(file.get(), out.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
        return std::string("the workbook could not be read back");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> scan_document_sheet(dom::array records, const std::vector<std::string>& columns,
                                               XlsxSheet& sheet, DocumentSheetCells& cells) {
    for (std::size_t c = 0; c < columns.size() && c < LXW_COL_MAX; ++c) {
        if (columns[c].empty() || !c_text(columns[c]).size()) continue;
        const auto col = static_cast<std::uint16_t>(c);
        if (!cells.any) cells = {true, 0, 0, col, col};
        cells.last_col = col;
    }
    return for_each_cell(
        records, columns,
        [&](std::uint32_t row, std::uint16_t col, const CellView& cell) -> std::optional<std::string> {
            switch (cell.kind) {
                case ExportCell::Kind::Boolean:
                    sheet.widen(col, cell.boolean ? 4 : 5);
                    break;
                case ExportCell::Kind::Number:
                    sheet.widen(col, std::min(kMaxNumberChars, static_cast<double>(cell.number_chars)));
                    break;
                default: {
                    const std::string_view text = c_text(cell.text);
                    const std::size_t chars = cell_chars(text);
                    if (chars > kMaxWorkbookCellChars) {
                        return too_long_text_message(columns[col], document_record_id(records, row - 1),
                                                     row + 1, chars);
                    }
                    sheet.widen(col, text_chars(cell.text));
                    if (text.empty()) return std::nullopt;
                    break;
                }
            }
            if (!cells.any) {
                cells = {true, row, row, col, col};
            } else {
                cells.first_row = std::min(cells.first_row, row);
                cells.last_row = std::max(cells.last_row, row);
                cells.first_col = std::min(cells.first_col, col);
                cells.last_col = std::max(cells.last_col, col);
            }
            return std::nullopt;
        });
}

std::optional<std::string> splice_document_sheet(const std::filesystem::path& book,
                                                 const std::filesystem::path& out, dom::array records,
                                                 const std::vector<std::string>& columns,
                                                 const DocumentSheetCells& cells) {
    int error = 0;
    ZipReader reader{zip_open(book.c_str(), ZIP_RDONLY, &error)};
    if (!reader.archive) return std::string("the workbook could not be read back");
    ZipWriter writer;
    if (auto failure = writer.open(out)) return failure;

    std::vector<std::string> letters;
    letters.reserve(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c)
        letters.push_back(column_letters(c));

    const zip_int64_t count = zip_get_num_entries(reader.archive, 0);
    std::string bytes;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(reader.archive, static_cast<zip_uint64_t>(i), 0);
        if (!name) return std::string(zip_strerror(reader.archive));
        if (auto failure = read_entry(reader.archive, static_cast<zip_uint64_t>(i), bytes)) return failure;
        if (std::strcmp(name, kDataSheetEntry) != 0) {
            if (auto failure = writer.add(name, bytes)) return failure;
            continue;
        }
        // The header-only sheet around the rows: its dimension grows to the cells, and the rows go
        // after the header row.
        const std::size_t dimension = bytes.find("<dimension ref=\"");
        const std::size_t dimension_end =
            dimension == std::string::npos ? std::string::npos : bytes.find('"', dimension + 16);
        const std::size_t empty_data = bytes.find("<sheetData/>");
        const std::size_t data_end = bytes.find("</sheetData>");
        if (dimension_end == std::string::npos ||
            (empty_data == std::string::npos && data_end == std::string::npos))
            return std::string("the workbook's first sheet has an unexpected form");
        std::string head = bytes.substr(0, dimension + 16);
        head +=
            cells.any ? range_text(cells.first_row, cells.first_col, cells.last_row, cells.last_col) : "A1";
        std::string tail;
        if (data_end != std::string::npos) {
            head.append(bytes, dimension_end, data_end - dimension_end);
            tail = bytes.substr(data_end);
        } else {
            head.append(bytes, dimension_end, empty_data - dimension_end);
            head += "<sheetData>";
            tail = "</sheetData>" + bytes.substr(empty_data + 12);
        }
        const bool rows_follow = cells.any && cells.last_row > 0;
        if (!rows_follow) {
            // No data cells: the sheet stays as the writer made it.
            if (auto failure = writer.add(name, bytes)) return failure;
            continue;
        }
        if (auto failure = writer.begin(name)) return failure;
        if (auto failure = writer.write(head)) return failure;
        std::string xml;
        xml.reserve(kFlushAt + kFlushAt / 4);
        std::uint32_t open_row = 0;
        auto failure = for_each_cell(
            records, columns,
            [&](std::uint32_t row, std::uint16_t col, const CellView& cell) -> std::optional<std::string> {
                if (cell.kind == ExportCell::Kind::Text && c_text(cell.text).empty()) return std::nullopt;
                if (row != open_row) {
                    if (open_row) xml.append("</row>");
                    xml.append("<row r=\"");
                    char digits[12];
                    xml.append(digits, std::to_chars(digits, digits + sizeof digits, row + 1).ptr);
                    xml.append("\">");
                    open_row = row;
                }
                append_cell(xml, letters[col], row, cell);
                if (xml.size() >= kFlushAt) {
                    auto failure = writer.write(xml);
                    xml.clear();
                    return failure;
                }
                return std::nullopt;
            });
        if (failure) return failure;
        if (open_row) xml.append("</row>");
        xml += tail;
        if (auto failure = writer.write(xml)) return failure;
        if (auto failure = writer.end()) return failure;
    }
    return writer.finish();
}

}  // namespace quorvel
