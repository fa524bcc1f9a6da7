// Streaming a sheet part of an xlsx workbook into cells, and the cells into rows.
#include "import/xlsx/sheet_stream.h"

#include "import/xlsx/values.h"
#include "import/xml_pull.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace quorvel::xlsx {
namespace {

using Event = XmlPullReader::Event;
using Kind = CellView::Kind;

// The error an error cell's value names; none for one newer than the kinds known, which keeps its text.
std::optional<CellErrorKind> error_kind(std::string_view text) {
    if (text.empty() || text[0] != '#') return std::nullopt;
    return error_value_of_text(text);
}

// "A1:B2" (or a single "A1") to the area it names; false when it names none within the sheet limits.
bool parse_area(std::string_view ref, CellArea& area) {
    const size_t colon = ref.find(':');
    const std::string_view first = ref.substr(0, colon);
    const std::string_view last = colon == std::string_view::npos ? first : ref.substr(colon + 1);
    if (!parse_cell_reference(first, area.first_row, area.first_column) ||
        !parse_cell_reference(last, area.last_row, area.last_column))
        return false;
    if (area.first_row > area.last_row) std::swap(area.first_row, area.last_row);
    if (area.first_column > area.last_column) std::swap(area.first_column, area.last_column);
    return true;
}

// One pass over a sheet part: the XML events of its rows and cells become cells by their type and style.
class SheetScanner {
  public:
    SheetScanner(XmlPullReader& xml, const std::string& part, const SheetContext& context,
                 const SheetCellVisitor& on_cell, const std::function<Status()>& on_row_end)
        : xml_(xml), part_(part), context_(context), on_cell_(on_cell), on_row_end_(on_row_end) {}

    Status run() {
        while (true) {
            QV_TRY_ASSIGN(Event event, xml_.next());
            if (event == Event::Eof) return ok_status();
            if (event == Event::Text) {
                take_text();
            } else if (event == Event::Start) {
                QV_TRY_STATUS(start_element(xml_.local_name()));
            } else {
                QV_TRY_STATUS(end_element(xml_.local_name()));
            }
        }
    }

  private:
    void take_text() {
        if (in_v_) value_ += xml_.text();
        if (in_f_) formula_ += xml_.text();
        if (in_t_) inline_text_ += xml_.text();
    }

    Status start_element(std::string_view name) {
        if (name == "sheetData") {
            in_data_ = true;
        } else if (in_data_ && name == "row" && !in_row_) {
            return start_row();
        } else if (in_row_ && name == "c" && !in_cell_) {
            return start_cell();
        } else if (in_cell_ && name == "f" && !in_is_) {
            in_f_ = has_f_ = true;
        } else if (in_cell_ && name == "v" && !in_is_) {
            in_v_ = has_v_ = true;
        } else if (in_cell_ && name == "is") {
            in_is_ = has_is_ = true;
        } else if (in_is_ && (name == "rPh" || name == "phoneticPr")) {
            ++phonetic_depth_;
        } else if (in_is_ && name == "t" && phonetic_depth_ == 0) {
            in_t_ = true;
        } else if (!in_data_ && name == "mergeCell" && context_.on_merged_area) {
            return merged_area();
        }
        return ok_status();
    }

    Status end_element(std::string_view name) {
        if (name == "v") {
            in_v_ = false;
        } else if (name == "f") {
            in_f_ = false;
        } else if (name == "t") {
            in_t_ = false;
        } else if ((name == "rPh" || name == "phoneticPr") && phonetic_depth_ > 0) {
            --phonetic_depth_;
        } else if (name == "is") {
            in_is_ = false;
        } else if (name == "c" && in_cell_) {
            return end_cell();
        } else if (name == "row" && in_row_) {
            in_row_ = false;
            return on_row_end_();
        } else if (name == "sheetData") {
            in_data_ = false;
        }
        return ok_status();
    }

    Status start_row() {
        in_row_ = true;
        std::int64_t index = previous_row_ + 1;
        if (const std::string* r = xml_.attribute("r")) {
            auto parsed = parse_index(*r);
            if (!parsed || *parsed < 1 || *parsed > kMaxSheetRows)
                return make_app_error(codes::kIo, "a row number out of range in " + part_);
            index = static_cast<std::int64_t>(*parsed) - 1;
        }
        if (index >= kMaxSheetRows)
            return make_app_error(codes::kIo, "more rows than a sheet can hold in " + part_);
        previous_row_ = index;
        row_index_ = static_cast<std::uint32_t>(index);
        next_col_ = 0;
        return ok_status();
    }

    Status start_cell() {
        in_cell_ = true;
        has_v_ = has_is_ = has_f_ = false;
        value_.clear();
        formula_.clear();
        inline_text_.clear();
        cell_row_ = row_index_;
        cell_col_ = next_col_;
        if (const std::string* r = xml_.attribute("r")) {
            if (!parse_cell_reference(*r, cell_row_, cell_col_))
                return make_app_error(codes::kIo,
                                      "a bad cell reference '" + r->substr(0, 20) + "' in " + part_);
        }
        if (cell_col_ >= kMaxSheetColumns)
            return make_app_error(codes::kIo, "more columns than a sheet can hold in " + part_);
        const std::string* t = xml_.attribute("t");
        if (t)
            cell_type_.assign(*t);
        else
            cell_type_.clear();
        const std::string* s = xml_.attribute("s");
        style_ = s ? parse_index(*s) : std::optional<std::uint64_t>();
        return quick_content();
    }

    // The usual shapes of a cell's content, `<v>text</v>` and `<is><t>text</t></is>`, read without
    // events; anything else is left to the events.
    Status quick_content() {
        std::string_view text;
        if (xml_.try_text_element("v", text)) {
            has_v_ = true;
            value_.assign(text);
        } else if (xml_.try_start("is")) {
            in_is_ = has_is_ = true;
            if (!xml_.try_text_element("t", text)) return ok_status();
            inline_text_.assign(text);
            if (!xml_.try_end("is")) return ok_status();
            in_is_ = false;
        } else {
            return ok_status();
        }
        if (xml_.try_end("c")) return end_cell();
        return ok_status();
    }

    Status end_cell() {
        in_cell_ = in_v_ = in_is_ = in_t_ = in_f_ = false;
        phonetic_depth_ = 0;
        QV_TRY_STATUS(finish_cell());
        next_col_ = cell_col_ + 1;
        return ok_status();
    }

    AppError bad_cell(const std::string& what) const {
        return make_app_error(codes::kIo,
                              what + " in cell " + cell_reference(cell_row_, cell_col_) + " of " + part_);
    }

    void set_text(CellView& cell, std::string_view text) {
        cell.kind = Kind::Text;
        cell.text = unescape_ooxml_view(text, unescaped_);
    }

    // The cell just closed, by its type; a cell without a value is no cell.
    Status finish_cell() {
        CellView cell;
        bool present = true;
        // A formula saved without its value (programs that write workbooks without computing them leave
        // out the value or write it empty, as openpyxl does): the cell holds the formula, never nothing,
        // so a review cannot take it for a cleared cell. Only a text formula's value can be empty (="").
        if (has_f_ && !has_is_ && (!has_v_ || (value_.empty() && cell_type_ != "str"))) {
            cell.kind = Kind::Text;
            cell.marks = cell_mark::kFormulaWithoutValue;
            formula_.insert(0, "=");
            cell.text = formula_;
        } else if (cell_type_.empty() || cell_type_ == "n") {
            QV_TRY_ASSIGN(present, read_number(cell));
        } else if (cell_type_ == "s") {
            QV_TRY_ASSIGN(present, read_shared_string(cell));
        } else if (cell_type_ == "inlineStr") {
            present = has_is_ || has_v_;
            if (present) set_text(cell, has_is_ ? std::string_view(inline_text_) : std::string_view(value_));
        } else if (cell_type_ == "str") {
            present = has_v_;
            if (present) set_text(cell, value_);
        } else if (cell_type_ == "b") {
            QV_TRY_ASSIGN(present, read_boolean(cell));
        } else if (cell_type_ == "e") {
            present = has_v_;
            read_error(cell);
        } else if (cell_type_ == "d") {
            present = has_v_ && !value_.empty();
            cell.kind = Kind::IsoDateTime;
            cell.text = value_;
        } else {
            return bad_cell("an unknown cell type '" + cell_type_.substr(0, 20) + "'");
        }
        if (!present) return ok_status();
        if (cell.kind == Kind::Text) cell.marks |= text_value_marks(cell.text);
        row_index_ = cell_row_;
        return on_cell_(cell_row_, cell_col_, cell);
    }

    Result<bool> read_number(CellView& cell) {
        if (!has_v_ || value_.empty()) return false;
        auto number = parse_number(value_);
        if (!number) return bad_cell("a number that does not read (" + value_.substr(0, 40) + ")");
        const auto& kinds = context_.styles.kinds;
        const StyleKind kind = style_ && *style_ < kinds.size() ? kinds[*style_] : StyleKind::Plain;
        cell.kind = kind == StyleKind::Date ? Kind::DateTime : Kind::Float;
        if (kind == StyleKind::Percent) cell.marks = cell_mark::kPercentFormat;
        cell.number = *number;
        if (kind == StyleKind::Plain) add_shown_text(cell);
        return true;
    }

    // A whole number whose format shows more than its digits (leading zeros, fixed text) carries the
    // text as shown, which a text field reads instead of the number.
    void add_shown_text(CellView& cell) {
        const auto& patterns = context_.styles.digit_patterns;
        if (patterns.empty() || !style_ || *style_ >= patterns.size() || patterns[*style_].empty()) return;
        const double number = cell.number;
        if (!(std::fabs(number) < 1e15) || number != std::trunc(number)) return;
        const auto whole = static_cast<std::int64_t>(number);
        shown_ = shown_whole_number(patterns[*style_], whole);
        if (shown_ == std::to_string(whole)) return;
        cell.text = shown_;
        cell.marks |= cell_mark::kShownText;
    }

    Result<bool> read_shared_string(CellView& cell) {
        if (!has_v_) return false;
        auto index = parse_index(value_);
        if (!index || *index >= context_.shared_strings.size())
            return bad_cell("a shared string that does not exist");
        cell.text = context_.shared_strings[*index];
        return true;
    }

    Result<bool> read_boolean(CellView& cell) {
        if (!has_v_) return false;
        cell.kind = Kind::Bool;
        if (value_ == "1" || value_ == "true")
            cell.boolean = true;
        else if (value_ == "0" || value_ == "false")
            cell.boolean = false;
        else
            return bad_cell("a boolean that is neither 0 nor 1");
        return true;
    }

    void read_error(CellView& cell) {
        cell.marks = cell_mark::kErrorValue;
        if (auto kind = error_kind(value_)) {
            cell.kind = Kind::Error;
            cell.error = *kind;
        } else {
            cell.text = value_;  // an error kind newer than the known ones keeps its own text
        }
    }

    Status merged_area() {
        const std::string* ref = xml_.attribute("ref");
        CellArea area;
        // A merge the sheet cannot hold is left out, as the program that opens the file leaves it.
        if (!ref || !parse_area(*ref, area)) return ok_status();
        context_.on_merged_area(area);
        return ok_status();
    }

    XmlPullReader& xml_;
    const std::string& part_;
    const SheetContext& context_;
    const SheetCellVisitor& on_cell_;
    const std::function<Status()>& on_row_end_;

    bool in_data_ = false, in_row_ = false, in_cell_ = false;
    bool in_v_ = false, in_is_ = false, in_t_ = false, in_f_ = false;
    bool has_v_ = false, has_is_ = false, has_f_ = false;
    int phonetic_depth_ = 0;
    std::int64_t previous_row_ = -1;
    // The row a cell without a reference is in: the row element's, or that of the last cell found in it.
    std::uint32_t row_index_ = 0;
    std::uint32_t next_col_ = 0;
    std::uint32_t cell_row_ = 0, cell_col_ = 0;
    std::string cell_type_, value_, inline_text_, formula_, unescaped_, shown_;
    std::optional<std::uint64_t> style_;
};

}  // namespace

Status scan_sheet_cells(const ZipArchive& zip, const std::string& part, const SpreadsheetLimits& limits,
                        const SheetContext& context, const SheetCellVisitor& on_cell,
                        const std::function<Status()>& on_row_end) {
    QV_TRY_ASSIGN(ByteSource source, zip.stream_entry(part, limits.max_sheet_bytes));
    XmlPullReader xml(std::move(source), part);
    return SheetScanner(xml, part, context, on_cell, on_row_end).run();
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
            if (cell.marks & cell_mark::kShownText)
                row.shown_texts.emplace_back(column, std::string(cell.text));
            return ok_status();
        },
        flush));
    return flush();
}

}  // namespace quorvel::xlsx
