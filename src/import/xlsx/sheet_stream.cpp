// Streaming a sheet part of an xlsx workbook into cells, and the cells into rows.
#include "import/xlsx/sheet_stream.h"

#include "import/xlsx/values.h"
#include "import/xml_pull.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace quorvel::xlsx {
namespace {

std::optional<CellErrorKind> error_kind(std::string_view text) {
    if (text == "#DIV/0!") return CellErrorKind::Div0;
    if (text == "#N/A") return CellErrorKind::NA;
    if (text == "#NAME?") return CellErrorKind::Name;
    if (text == "#NULL!") return CellErrorKind::Null;
    if (text == "#NUM!") return CellErrorKind::Num;
    if (text == "#REF!") return CellErrorKind::Ref;
    if (text == "#VALUE!") return CellErrorKind::Value;
    if (text == "#GETTING_DATA") return CellErrorKind::GettingData;
    return std::nullopt;
}

}  // namespace

Status scan_sheet_cells(const ZipArchive& zip, const std::string& part, const SpreadsheetLimits& limits,
                        const SheetContext& context, const SheetCellVisitor& on_cell,
                        const std::function<Status()>& on_row_end) {
    const std::vector<std::string>& shared_strings = context.shared_strings;
    const std::vector<StyleKind>& style_kinds = context.style_kinds;
    QV_TRY_ASSIGN(ByteSource source, zip.stream_entry(part, limits.max_sheet_bytes));
    XmlPullReader xml(std::move(source), part);
    using Event = XmlPullReader::Event;
    using Kind = CellView::Kind;

    bool in_data = false, in_row = false, in_cell = false;
    bool in_v = false, in_is = false, in_t = false, in_f = false, has_v = false, has_is = false,
         has_f = false;
    int phonetic_depth = 0;
    std::int64_t previous_row = -1;
    // The row a cell without a reference is in: the row element's, or that of the last cell found in it.
    std::uint32_t row_index = 0;
    std::uint32_t next_col = 0;
    std::uint32_t cell_row = 0, cell_col = 0;
    std::string cell_type, value, inline_text, formula, unescaped;
    std::optional<std::uint64_t> style;

    auto bad_cell = [&](const std::string& what) {
        return make_app_error(codes::kIo,
                              what + " in cell " + cell_reference(cell_row, cell_col) + " of " + part);
    };
    auto text_cell = [&](CellView& cell, std::string_view text) {
        cell.kind = Kind::Text;
        cell.text = unescape_ooxml_view(text, unescaped);
    };
    auto finish_cell = [&]() -> Status {
        CellView cell;
        // A formula saved without its value (programs that write workbooks without computing them leave
        // out the value or write it empty, as openpyxl does): the cell holds the formula, never nothing,
        // so a review cannot take it for a cleared cell. Only a text formula's value can be empty (="").
        if (has_f && !has_is && (!has_v || (value.empty() && cell_type != "str"))) {
            cell.kind = Kind::Text;
            cell.marks = cell_mark::kFormulaWithoutValue;
            formula.insert(0, "=");
            cell.text = formula;
        } else if (cell_type == "s") {
            if (!has_v) return ok_status();
            auto index = parse_index(value);
            if (!index || *index >= shared_strings.size())
                return bad_cell("a shared string that does not exist");
            cell.text = shared_strings[*index];
        } else if (cell_type == "inlineStr") {
            if (has_is)
                text_cell(cell, inline_text);
            else if (has_v)
                text_cell(cell, value);
            else
                return ok_status();
        } else if (cell_type == "str") {
            if (!has_v) return ok_status();
            text_cell(cell, value);
        } else if (cell_type == "b") {
            if (!has_v) return ok_status();
            cell.kind = Kind::Bool;
            if (value == "1" || value == "true")
                cell.boolean = true;
            else if (value == "0" || value == "false")
                cell.boolean = false;
            else
                return bad_cell("a boolean that is neither 0 nor 1");
        } else if (cell_type == "e") {
            if (!has_v) return ok_status();
            if (auto kind = error_kind(value)) {
                cell.kind = Kind::Error;
                cell.error = *kind;
            } else {
                cell.text = value;  // an error kind newer than the eight known ones keeps its own text
            }
        } else if (cell_type == "d") {
            if (!has_v || value.empty()) return ok_status();
            cell.kind = Kind::IsoDateTime;
            cell.text = value;
        } else if (cell_type.empty() || cell_type == "n") {
            if (!has_v || value.empty()) return ok_status();
            auto number = parse_number(value);
            if (!number) return bad_cell("a number that does not read (" + value.substr(0, 40) + ")");
            const StyleKind kind =
                style && *style < style_kinds.size() ? style_kinds[*style] : StyleKind::Plain;
            cell.kind = kind == StyleKind::Date ? Kind::DateTime : Kind::Float;
            if (kind == StyleKind::Percent) cell.marks = cell_mark::kPercentFormat;
            cell.number = *number;
        } else {
            return bad_cell("an unknown cell type '" + cell_type.substr(0, 20) + "'");
        }
        row_index = cell_row;
        return on_cell(cell_row, cell_col, cell);
    };
    auto end_cell = [&]() -> Status {
        in_cell = in_v = in_is = in_t = in_f = false;
        phonetic_depth = 0;
        QV_TRY_STATUS(finish_cell());
        next_col = cell_col + 1;
        return ok_status();
    };
    // The usual shapes of a cell's content, `<v>text</v>` and `<is><t>text</t></is>`, read without
    // events; anything else is left to the events.
    auto quick_content = [&]() -> Status {
        std::string_view text;
        if (xml.try_text_element("v", text)) {
            has_v = true;
            value.assign(text);
        } else if (xml.try_start("is")) {
            in_is = has_is = true;
            if (!xml.try_text_element("t", text)) return ok_status();
            inline_text.assign(text);
            if (!xml.try_end("is")) return ok_status();
            in_is = false;
        } else {
            return ok_status();
        }
        if (xml.try_end("c")) return end_cell();
        return ok_status();
    };

    while (true) {
        QV_TRY_ASSIGN(Event event, xml.next());
        if (event == Event::Eof) break;
        if (event == Event::Text) {
            if (in_v) value += xml.text();
            if (in_f) formula += xml.text();
            if (in_t) inline_text += xml.text();
            continue;
        }
        std::string_view name = xml.local_name();
        if (event == Event::Start) {
            if (name == "sheetData") {
                in_data = true;
            } else if (in_data && name == "row" && !in_row) {
                in_row = true;
                std::int64_t index = previous_row + 1;
                if (const std::string* r = xml.attribute("r")) {
                    auto parsed = parse_index(*r);
                    if (!parsed || *parsed < 1 || *parsed > kMaxSheetRows)
                        return make_app_error(codes::kIo, "a row number out of range in " + part);
                    index = static_cast<std::int64_t>(*parsed) - 1;
                }
                if (index >= kMaxSheetRows)
                    return make_app_error(codes::kIo, "more rows than a sheet can hold in " + part);
                previous_row = index;
                row_index = static_cast<std::uint32_t>(index);
                next_col = 0;
            } else if (in_row && name == "c" && !in_cell) {
                in_cell = true;
                has_v = has_is = has_f = false;
                value.clear();
                formula.clear();
                inline_text.clear();
                cell_row = row_index;
                cell_col = next_col;
                if (const std::string* r = xml.attribute("r")) {
                    if (!parse_cell_reference(*r, cell_row, cell_col))
                        return make_app_error(codes::kIo,
                                              "a bad cell reference '" + r->substr(0, 20) + "' in " + part);
                }
                if (cell_col >= kMaxSheetColumns)
                    return make_app_error(codes::kIo, "more columns than a sheet can hold in " + part);
                const std::string* t = xml.attribute("t");
                if (t)
                    cell_type.assign(*t);
                else
                    cell_type.clear();
                const std::string* s = xml.attribute("s");
                style = s ? parse_index(*s) : std::optional<std::uint64_t>();
                QV_TRY_STATUS(quick_content());
            } else if (in_cell && name == "f" && !in_is) {
                in_f = true;
                has_f = true;
            } else if (in_cell && name == "v" && !in_is) {
                in_v = true;
                has_v = true;
            } else if (in_cell && name == "is") {
                in_is = true;
                has_is = true;
            } else if (in_is && (name == "rPh" || name == "phoneticPr")) {
                ++phonetic_depth;
            } else if (in_is && name == "t" && phonetic_depth == 0) {
                in_t = true;
            }
        } else {  // End
            if (name == "v") {
                in_v = false;
            } else if (name == "f") {
                in_f = false;
            } else if (name == "t") {
                in_t = false;
            } else if ((name == "rPh" || name == "phoneticPr") && phonetic_depth > 0) {
                --phonetic_depth;
            } else if (name == "is") {
                in_is = false;
            } else if (name == "c" && in_cell) {
                QV_TRY_STATUS(end_cell());
            } else if (name == "row" && in_row) {
                in_row = false;
                QV_TRY_STATUS(on_row_end());
            } else if (name == "sheetData") {
                in_data = false;
            }
        }
    }
    return ok_status();
}

Status stream_sheet(const ZipArchive& zip, const std::string& part, const SpreadsheetLimits& limits,
                    const SheetContext& context, const std::function<Status(SheetRow&&)>& on_row) {
    SheetRow row;
    auto flush = [&]() -> Status {
        if (row.cells.empty()) return ok_status();
        SheetRow done = std::move(row);
        row = SheetRow{};
        row.index = done.index;
        return on_row(std::move(done));
    };
    QV_TRY_STATUS(scan_sheet_cells(
        zip, part, limits, context,
        [&](std::uint32_t r, std::uint32_t column, const CellView& cell) -> Status {
            if (r != row.index) QV_TRY_STATUS(flush());
            row.index = r;
            row.cells.emplace_back(column, cell_of_view(cell));
            // A cell that comes again in its row takes the place, and the marks, of the first.
            if (cell.marks != 0 || (!row.marks.empty() && row.marks_of(column) != 0))
                row.marks.emplace_back(column, cell.marks);
            return ok_status();
        },
        flush));
    return flush();
}

}  // namespace quorvel::xlsx
