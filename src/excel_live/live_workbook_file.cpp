// Building the live workbook file: sheets, cells, formats, drop-downs, conditional formats and names.
#include "excel_live/live_workbook.h"

#include "excel_live/workbook_package.h"
#include "export/xlsx_book.h"

#include <algorithm>
#include <unordered_map>

namespace quorvel {
namespace {

constexpr lxw_color_t kFillMissing = 0xF8CBAD;
constexpr lxw_color_t kBorderMissing = 0xC65911;
constexpr lxw_color_t kFillConflict = 0xFFC7CE;
constexpr lxw_color_t kFillIncoming = 0xDDEBF7;
constexpr lxw_color_t kFillEdit = 0xFFEB9C;
constexpr lxw_color_t kFillNew = 0xC6EFCE;

const char* const kConflictRule =
    "=AND(NOT(EXACT(QuorvelCell,QuorvelBase)),NOT(EXACT(QuorvelSalesforce,QuorvelBase)),"
    "NOT(EXACT(QuorvelCell,QuorvelSalesforce)))";
const char* const kIncomingRule =
    "=AND(EXACT(QuorvelCell,QuorvelBase),NOT(EXACT(QuorvelSalesforce,QuorvelBase)))";
const char* const kEditRule =
    "=AND(NOT(EXACT(QuorvelCell,QuorvelBase)),EXACT(QuorvelSalesforce,QuorvelBase))";

AppError file_writing_failed(const std::string& detail) {
    return make_app_error_owned(codes::kIo, "Writing the workbook failed: " + detail);
}

Status checked(lxw_error rc) {
    if (rc != LXW_NO_ERROR) return file_writing_failed(xlsx_error_text(rc));
    return ok_status();
}

lxw_format* fill_format(lxw_workbook* book, lxw_color_t colour) {
    lxw_format* format = workbook_add_format(book);
    format_set_bg_color(format, colour);
    return format;
}

struct Formats {
    lxw_format* text = nullptr;
    lxw_format* header = nullptr;
    lxw_format* missing = nullptr;
    lxw_format* conflict = nullptr;
    lxw_format* incoming = nullptr;
    lxw_format* edit = nullptr;
    lxw_format* fresh = nullptr;
};

Formats make_formats(XlsxBook& book) {
    Formats f;
    lxw_workbook* wb = book.get();
    f.text = workbook_add_format(wb);
    format_set_num_format(f.text, "@");
    f.header = book.bold();
    f.missing = fill_format(wb, kFillMissing);
    format_set_border(f.missing, LXW_BORDER_DASHED);
    format_set_border_color(f.missing, kBorderMissing);
    f.conflict = fill_format(wb, kFillConflict);
    f.incoming = fill_format(wb, kFillIncoming);
    f.edit = fill_format(wb, kFillEdit);
    f.fresh = fill_format(wb, kFillNew);
    return f;
}

// One value of a record row by its JSON type; null and "" write nothing.
lxw_error write_value(XlsxSheet& sheet, lxw_row_t row, lxw_col_t col, const nlohmann::json& value,
                      lxw_format* text) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return sheet.write(row, col, export_value_cell(value));
        case nlohmann::json::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            return s.empty() ? LXW_NO_ERROR : sheet.write_text(row, col, s, text);
        }
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            return sheet.write_text(
                row, col, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), text);
        default:
            return LXW_NO_ERROR;
    }
}

// One value of a compact record row, as write_value writes its JSON form.
lxw_error write_query_cell(XlsxSheet& sheet, lxw_row_t row, lxw_col_t col, const QueryCell& cell,
                           lxw_format* text) {
    switch (cell.kind) {
        case QueryCell::Kind::False:
        case QueryCell::Kind::True:
            return sheet.write(row, col,
                               export_value_cell(nlohmann::json(cell.kind == QueryCell::Kind::True)));
        case QueryCell::Kind::Signed:
            return sheet.write(row, col, export_value_cell(nlohmann::json(cell.i)));
        case QueryCell::Kind::Unsigned:
            return sheet.write(row, col, export_value_cell(nlohmann::json(cell.u)));
        case QueryCell::Kind::Double:
            return sheet.write(row, col, export_value_cell(nlohmann::json(cell.d)));
        case QueryCell::Kind::Text:
        case QueryCell::Kind::Raw:
            return cell.length == 0 ? LXW_NO_ERROR
                                    : sheet.write_text(row, col, std::string(cell.text, cell.length), text);
        default:
            return LXW_NO_ERROR;
    }
}

AppError out_of_range() {
    return file_writing_failed(xlsx_error_text(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
}

// How many rows are written between two looks at the request's stop.
constexpr std::size_t kRowsBetweenStopChecks = 1024;

Status write_sheet_rows(XlsxSheet& sheet, const LiveWorkbookRequest& request, lxw_format* text,
                        lxw_format* header) {
    for (std::size_t col : request.text_columns)
        QV_TRY_STATUS(checked(worksheet_set_column(sheet.get(), static_cast<lxw_col_t>(col),
                                                   static_cast<lxw_col_t>(col), LXW_DEF_COL_WIDTH, text)));
    const std::size_t total = 1 + live_record_count(request);
    if (total > LXW_ROW_MAX) return out_of_range();
    const std::size_t width = request.rows.front().size();
    if (width > LXW_COL_MAX) return out_of_range();
    for (std::size_t r = 0; r < total; ++r) {
        if (request.stopped && r % kRowsBetweenStopChecks == 0 && request.stopped())
            return file_writing_failed("stopped");
        const auto rr = static_cast<lxw_row_t>(r);
        if (request.records && r > 0) {
            for (std::size_t c = 0; c < width; ++c)
                QV_TRY_STATUS(
                    checked(write_query_cell(sheet, rr, static_cast<lxw_col_t>(c),
                                             request.records->cell(r - 1, request.record_columns[c]), text)));
            continue;
        }
        const auto& row = request.rows[r];
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c >= LXW_COL_MAX) return out_of_range();
            const auto cc = static_cast<lxw_col_t>(c);
            lxw_error rc = r == 0 ? sheet.write_text(rr, cc, cell_plain_text(row[c]), header ? header : text)
                                  : write_value(sheet, rr, cc, row[c], text);
            QV_TRY_STATUS(checked(rc));
        }
    }
    return ok_status();
}

void add_drop_downs(XlsxSheet& sheet, const LiveWorkbookRequest& request) {
    if (request.rows.empty()) return;
    std::unordered_map<std::string, const std::vector<std::string>*> lists;
    for (const auto& [name, values] : request.picklists)
        lists.emplace(name, &values);
    const std::size_t records = live_record_count(request);
    const auto last = static_cast<lxw_row_t>(std::max<std::size_t>(records, 1));
    const auto& head = request.rows.front();
    for (std::size_t c = 0; c < head.size() && c < LXW_COL_MAX; ++c) {
        auto found = lists.find(cell_plain_text(head[c]));
        if (found == lists.end() || !picklist_gets_drop_down(*found->second)) continue;
        // A list the writer refuses leaves the column without a drop-down.
        (void)sheet.add_list_validation(1, last, static_cast<lxw_col_t>(c), *found->second);
    }
}

lxw_error add_rule(lxw_worksheet* sheet, std::size_t col, lxw_row_t last_row, const std::string& formula,
                   lxw_format* format) {
    lxw_conditional_format rule{};
    rule.type = LXW_CONDITIONAL_TYPE_FORMULA;
    std::string text = formula;
    rule.value_string = text.data();
    rule.format = format;
    const auto c = static_cast<lxw_col_t>(col);
    return worksheet_conditional_format_range(sheet, 1, c, last_row, c, &rule);
}

bool contains(const std::vector<std::size_t>& list, std::size_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

Status add_rules(XlsxSheet& sheet, const LiveWorkbookRequest& request, const Formats& f, std::size_t id_col) {
    const std::size_t columns = request.rows.front().size();
    const std::uint64_t records = live_record_count(request);
    const std::uint64_t last_row_1 = records + 1 + kSpareRows;  // 1-based
    if (last_row_1 > LXW_ROW_MAX || columns > LXW_COL_MAX)
        return file_writing_failed(xlsx_error_text(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
    const auto last_row = static_cast<lxw_row_t>(last_row_1 - 1);
    const std::string id = column_letters(id_col);
    const std::string last = column_letters(columns ? columns - 1 : 0);
    const std::string fresh = "=AND($" + id + "2=\"\",COUNTA($A2:$" + last + "2)>0)";
    for (std::size_t c = 0; c < columns; ++c) {
        lxw_worksheet* ws = sheet.get();
        if (c != id_col && contains(request.required_columns, c))
            QV_TRY_STATUS(checked(add_rule(
                ws, c, last_row, "=AND(COUNTA($A2:$" + last + "2)>0,LEN(TRIM(" + column_letters(c) + "2))=0)",
                f.missing)));
        if (c != id_col && contains(request.writable_columns, c)) {
            QV_TRY_STATUS(checked(add_rule(ws, c, last_row, kConflictRule, f.conflict)));
            QV_TRY_STATUS(checked(add_rule(ws, c, last_row, kIncomingRule, f.incoming)));
            QV_TRY_STATUS(checked(add_rule(ws, c, last_row, kEditRule, f.edit)));
        }
        QV_TRY_STATUS(checked(add_rule(ws, c, last_row, fresh, f.fresh)));
    }
    return ok_status();
}

std::vector<DefinedName> defined_names(const LiveWorkbookRequest& request, std::size_t id_col) {
    const std::size_t columns = request.rows.front().size();
    const std::uint64_t last_row = live_record_count(request) + 1 + kSpareRows;
    const std::string id = column_letters(id_col);
    const std::string last = column_letters(columns ? columns - 1 : 0);
    return {{"QuorvelCell", quoted_sheet_name(request.sheet_name) + "!A1"},
            {"QuorvelBase", lookup_name_formula(request.sheet_name, id, last, last_row, kBaseSheetName)},
            {"QuorvelSalesforce", lookup_name_formula(request.sheet_name, id, last, last_row, kSfSheetName)}};
}

Result<XlsxSheet*> added_sheet(XlsxBook& book, const std::string& name) {
    auto added = book.add_sheet(name);
    if (!added.sheet) return file_writing_failed(added.refusal);
    return added.sheet;
}

std::optional<std::size_t> id_column(const LiveWorkbookRequest& request) {
    if (request.rows.empty()) return std::nullopt;
    const auto& head = request.rows.front();
    for (std::size_t c = 0; c < head.size(); ++c)
        if (head[c].is_string() && head[c].get_ref<const std::string&>() == "Id") return c;
    return std::nullopt;
}

}  // namespace

std::size_t live_record_count(const LiveWorkbookRequest& request) {
    if (request.records) return request.records->size();
    return request.rows.empty() ? 0 : request.rows.size() - 1;
}

bool is_coloured_workbook(const LiveWorkbookRequest& request) {
    return id_column(request) && live_record_count(request) >= 1 && !request.writable_columns.empty();
}

Status save_live_workbook(const LiveWorkbookRequest& request, const std::filesystem::path& path) {
    if (request.rows.empty()) return file_writing_failed("the table has no header row");
    auto created = XlsxBook::create(path, true);
    if (!created) return file_writing_failed("the workbook could not be created");
    XlsxBook& book = *created;
    const Formats f = make_formats(book);
    const bool coloured = is_coloured_workbook(request);
    const std::size_t id_col = id_column(request).value_or(0);

    QV_TRY_ASSIGN(XlsxSheet * data, added_sheet(book, request.sheet_name));
    QV_TRY_STATUS(write_sheet_rows(*data, request, f.text, f.header));
    add_drop_downs(*data, request);
    if (coloured) QV_TRY_STATUS(add_rules(*data, request, f, id_col));
    worksheet_freeze_panes(data->get(), 1, 0);
    std::vector<lxw_format*> column_formats(request.rows.front().size(), nullptr);
    for (std::size_t col : request.text_columns)
        if (col < column_formats.size()) column_formats[col] = f.text;
    data->fit_columns(column_formats);

    QV_TRY_ASSIGN(XlsxSheet * links, added_sheet(book, kLinksSheetName));
    const LiveLink& l = request.link;
    const std::string link_rows[2][8] = {{"sheet", "connection_id", "connection_name", "object_name", "soql",
                                          "pulled_at", "record_count", "snapshot_id"},
                                         {l.sheet, l.connection_id, l.connection_name, l.object_name, l.soql,
                                          l.pulled_at, std::to_string(l.record_count), l.snapshot_id}};
    for (lxw_row_t r = 0; r < 2; ++r)
        for (lxw_col_t c = 0; c < 8; ++c)
            QV_TRY_STATUS(
                checked(worksheet_write_string(links->get(), r, c, link_rows[r][c].c_str(), f.text)));
    worksheet_hide(links->get());

    std::vector<std::string> very_hidden;
    std::vector<DefinedName> names;
    if (coloured) {
        for (const char* name : {kBaseSheetName, kSfSheetName}) {
            QV_TRY_ASSIGN(XlsxSheet * copy, added_sheet(book, name));
            QV_TRY_STATUS(write_sheet_rows(*copy, request, f.text, nullptr));
            worksheet_hide(copy->get());
            very_hidden.push_back(name);
        }
        names = defined_names(request, id_col);
    }
    if (auto failure = book.save()) return file_writing_failed(*failure);
    if (coloured)
        if (auto failure = finish_workbook_package(path, very_hidden, names))
            return file_writing_failed(*failure);
    return ok_status();
}

}  // namespace quorvel
