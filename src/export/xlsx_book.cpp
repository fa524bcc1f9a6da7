// libxlsxwriter behind RAII, with the widths, drop-downs and quoting it leaves to its caller.
#include "export/xlsx_book.h"

#include "core/file_write.h"
#include "core/os_error.h"
#include "core/unfinished_files.h"
#include "core/utf8.h"
#include "export/csv_writer.h"
#include "export/number_chars.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace quorvel {

namespace {

// Excel's widest column, in characters.
constexpr double kMaxColumnWidth = 255;
// A General-format number shows at most this many characters.
constexpr double kMaxNumberChars = 11;
// Room for the cell margins and the drop-down arrow.
constexpr double kWidthPadding = 2;
// Excel's limit on a literal list of a drop-down, commas and quotes included.
constexpr size_t kLiteralListLimit = 255;

// The widest line of a text, in Unicode scalar values.
double text_chars(const std::string& text) {
    // For "ab\ncdef" the widest line is 4. The last line has no newline after it, so the final max
    // in the return takes it in.
    size_t widest = 0, line = 0;
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = utf8_next(text, pos);
        if (cp == U'\n') {
            widest = std::max(widest, line);
            line = 0;
        } else {
            ++line;
        }
    }
    return static_cast<double>(std::max(widest, line));
}

// Values joined with commas; a double quote is doubled, as inside a quoted formula text.
std::string literal_list_body(const std::vector<std::string>& values) {
    // The values a"b and c give a""b,c. A comma inside a value is not escaped and would read as
    // two choices, which is why picklist_needs_sheet sends such lists to a sheet.
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out.push_back(',');
        for (char c : values[i]) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
    }
    return out;
}

// Zero is the writer's default for the options of a validation, and it leaves the text pointers
// null. Callers then set only the type and its source.
lxw_data_validation default_validation() {
    lxw_data_validation v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// 40000 as "40,000".
std::string grouped_digits(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the number of digits left is a multiple of three. The test on i
        // keeps 123 from becoming ",123".
        if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace

// The weight is the bytes of the values plus one for each. "Hot" and "Cold" weigh 3 + 4 + 2 = 9,
// one more than the joined "Hot,Cold". A comma in any value needs the sheet whatever the weight,
// as a literal list would split there.
bool picklist_needs_sheet(const std::vector<std::string>& values) {
    std::uint64_t weight = values.size();
    bool comma = false;
    for (const auto& value : values) {
        weight += value.size();
        if (value.find(',') != std::string::npos) comma = true;
    }
    return comma || weight >= kInlinePicklistLimit;
}

// Names the place as exactly as the fields allow. With a record id it reads "Description of record
// 001 (row 2 of sheet Accounts) holds", without one "Description in row 2 holds". Sheet and object
// are left out when empty, as the overload below leaves them.
std::string too_long_text_message(const TooLongText& text) {
    std::string where = "row " + std::to_string(text.row);
    if (!text.sheet.empty()) where += " of sheet " + text.sheet;
    std::string out = text.column;
    out += text.record_id.empty() ? " in " + where : " of record " + text.record_id + " (" + where + ")";
    out += " holds " + grouped_digits(text.chars) + " characters, more than the " +
           grouped_digits(kMaxWorkbookCellChars) + " a workbook cell can hold. Export ";
    if (!text.object.empty()) out += "the " + text.object + " records ";
    out += "as CSV instead, which keeps the whole text.";
    return out;
}

std::string too_long_text_message(std::string column, std::string record_id, std::uint64_t row,
                                  std::size_t chars) {
    return too_long_text_message(TooLongText{.column = std::move(column),
                                             .record_id = std::move(record_id),
                                             .row = row,
                                             .sheet = {},
                                             .object = {},
                                             .chars = chars});
}

// Counts the bytes that do not continue a UTF-8 character, then adds what escaping will add. An
// underscore that starts a run becomes the 7 characters of _x005F_, so each run costs 6 more:
// "_x0041_" counts as 13.
std::size_t cell_chars(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n + 6 * ooxml_escape_count(text);
}

// Matches an underscore, a lower-case x, four hex digits of either case and a closing underscore.
// The length test comes first, so the reads up to i + 6 stay inside the text.
bool starts_ooxml_escape(std::string_view text, std::size_t i) {
    if (i + 6 >= text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return false;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const char c = text[k];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The search goes on one character after each underscore, not after the whole run, because a
// closing underscore can open the next run. "_x0041_x0042_" therefore counts 2, the same number
// escape_ooxml_runs replaces.
std::size_t ooxml_escape_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = text.find('_'); i != std::string_view::npos; i = text.find('_', i + 1))
        if (starts_ooxml_escape(text, i)) ++count;
    return count;
}

// Returns the text itself when there is nothing to escape, so the usual case copies nothing, and
// otherwise a view of scratch. The result is valid only while its source lives unchanged, and text
// must not be a view into scratch.
std::string_view escape_ooxml_runs(std::string_view text, std::string& scratch) {
    std::size_t i = text.find('_');
    while (i != std::string_view::npos && !starts_ooxml_escape(text, i))
        i = text.find('_', i + 1);
    if (i == std::string_view::npos) return text;
    scratch.assign(text.substr(0, i));
    for (; i < text.size(); ++i) {
        // Only the opening underscore is replaced and the rest of the run is copied as it is:
        // "_x0041_" becomes "_x005F_x0041_", which Excel shows as the original text.
        if (starts_ooxml_escape(text, i))
            scratch.append("_x005F_");
        else
            scratch.push_back(text[i]);
    }
    return scratch;
}

std::string xlsx_error_text(lxw_error error) {
    return lxw_strerror(error);
}

// Keeps the largest width seen for a column. The first write to column 5 grows the list to six
// entries, and the columns not yet written stay 0, which fit_columns takes as nothing to fit.
void XlsxSheet::widen(std::uint16_t col, double chars) {
    if (widths_.size() <= col) widths_.resize(static_cast<size_t>(col) + 1, 0);
    widths_[col] = std::max(widths_[col], chars);
}

// Writes a cell by its kind and records the width it needs for fit_columns. None writes nothing
// and succeeds, so an empty cell does not widen its column.
lxw_error XlsxSheet::write(std::uint32_t row, std::uint16_t col, const ExportCell& cell, lxw_format* format) {
    switch (cell.kind) {
        case ExportCell::Kind::None:
            return LXW_NO_ERROR;
        case ExportCell::Kind::Boolean:
            // Excel shows TRUE or FALSE, 4 or 5 characters.
            widen(col, cell.boolean ? 4 : 5);
            return worksheet_write_boolean(sheet_, row, col, cell.boolean ? 1 : 0, format);
        case ExportCell::Kind::Number:
            // A text cell keeps such an integer digit for digit, where a number cell would store
            // it as a double.
            if (integer_needs_text_cell(cell.text)) return write_text(row, col, cell.text, format);
            // A number written with 15 characters counts as 11, since General format shows no
            // more.
            widen(col, std::min(kMaxNumberChars, static_cast<double>(cell.text.size())));
            return worksheet_write_number(sheet_, row, col, cell.number, format);
        case ExportCell::Kind::Text:
            return write_text(row, col, cell.text, format);
    }
    return LXW_NO_ERROR;
}

lxw_error XlsxSheet::write_text(std::uint32_t row, std::uint16_t col, const std::string& text,
                                lxw_format* format) {
    // The writer escapes control characters as _xHHHH_ but leaves such runs already in the text alone.
    std::string escaped;
    // Equal data pointers mean that nothing was escaped. The pointer passed on comes from c_str of
    // the string itself, because a string_view does not promise the closing zero the writer needs.
    const char* written =
        escape_ooxml_runs(text, escaped).data() == text.data() ? text.c_str() : escaped.c_str();
    lxw_error rc = worksheet_write_string(sheet_, row, col, written, format);
    // The width is measured on the unescaped text, which is what the reader sees, and only once
    // the cell has been accepted.
    if (rc == LXW_NO_ERROR) widen(col, text_chars(text));
    return rc;
}

lxw_error XlsxSheet::write_number(std::uint32_t row, std::uint16_t col, double value) {
    lxw_error rc = worksheet_write_number(sheet_, row, col, value, nullptr);
    if (rc == LXW_NO_ERROR)
        widen(col, std::min(kMaxNumberChars, static_cast<double>(json_record::number_text(value).size())));
    return rc;
}

// Call it after the last write of the sheet. A column that needs 20 characters gets 22, one that
// needs 254 gets 255, and one with no recorded width keeps the default.
void XlsxSheet::fit_columns() {
    for (size_t col = 0; col < widths_.size(); ++col) {
        if (widths_[col] <= 0) continue;
        double width = std::min(kMaxColumnWidth, widths_[col] + kWidthPadding);
        worksheet_set_column(sheet_, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width,
                             nullptr);
    }
}

void XlsxSheet::fit_columns(const std::vector<lxw_format*>& column_formats) {
    for (size_t col = 0; col < widths_.size(); ++col) {
        if (widths_[col] <= 0) continue;
        double width = std::min(kMaxColumnWidth, widths_[col] + kWidthPadding);
        // A column beyond the end of column_formats gets no format. One without a recorded width
        // is skipped above, so its format is not set either.
        lxw_format* format = col < column_formats.size() ? column_formats[col] : nullptr;
        worksheet_set_column(sheet_, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, format);
    }
}

bool XlsxSheet::add_list_validation(std::uint32_t first_row, std::uint32_t last_row, std::uint16_t col,
                                    const std::vector<std::string>& values) {
    if (values.empty()) return false;
    // The writer joins the values itself but neither doubles quotes nor refuses a long list quietly,
    // so the quoting and the length check happen here.
    std::vector<std::string> quoted;
    quoted.reserve(values.size());
    for (const auto& value : values)
        quoted.push_back(literal_list_body({value}));
    // Measured in bytes after quoting, so text outside ASCII reaches the limit sooner than its
    // character count suggests. Exactly 255 still passes; beyond that, the column gets no
    // drop-down and false is returned.
    if (literal_list_body(values).size() > kLiteralListLimit) return false;
    // The pointers are taken only after quoted is complete. Had it still been growing, a
    // reallocation could have moved the strings and left earlier pointers dangling.
    std::vector<char*> list;
    for (auto& value : quoted)
        list.push_back(value.data());
    // The writer gets no count and finds the end of the list by this null.
    list.push_back(nullptr);
    lxw_data_validation v = default_validation();
    v.validate = LXW_VALIDATION_TYPE_LIST;
    v.value_list = list.data();
    return worksheet_data_validation_range(sheet_, first_row, col, last_row, col, &v) == LXW_NO_ERROR;
}

bool XlsxSheet::add_formula_validation(std::uint32_t first_row, std::uint32_t last_row, std::uint16_t col,
                                       const std::string& formula) {
    // value_formula is a pointer to non-const char, so it gets a copy, which has to live until the
    // call below returns.
    std::string text = formula;
    lxw_data_validation v = default_validation();
    v.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
    v.value_formula = text.data();
    return worksheet_data_validation_range(sheet_, first_row, col, last_row, col, &v) == LXW_NO_ERROR;
}

// With constant_memory the writer keeps only the current row in memory, so the rows of a sheet
// must be written from top to bottom. An empty result means that the workbook could not be
// created.
std::optional<XlsxBook> XlsxBook::create(const std::filesystem::path& path, bool constant_memory) {
    lxw_workbook_options options;
    // Options not set below stay zero, so the writer uses its defaults for them.
    std::memset(&options, 0, sizeof options);
    options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
    // ZIP64 lets the file and its parts grow beyond 4 GB.
    options.use_zip64 = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    if (!book) return std::nullopt;
    return XlsxBook(book);
}

// Takes ownership of the book. The bold format belongs to the workbook and is freed with it.
XlsxBook::XlsxBook(lxw_workbook* book) : book_(book) {
    bold_ = workbook_add_format(book_);
    format_set_bold(bold_);
}

XlsxBook::XlsxBook(XlsxBook&& other) noexcept
    : book_(other.book_),
      bold_(other.bold_),
      sheets_(std::move(other.sheets_)),
      names_(std::move(other.names_)) {
    // Leaves one owner, so the destructor of the moved-from book frees nothing. Sheets are held by
    // pointer, so an XlsxSheet handed out earlier stays at its address.
    other.book_ = nullptr;
}

// Frees a book that was never saved, without writing the workbook; after save book_ is null.
XlsxBook::~XlsxBook() {
    if (book_) lxw_workbook_free(book_);
}

XlsxBook::Added XlsxBook::add_sheet(const std::string& name) {
    Added out;
    if (name.empty()) {
        out.refusal = "Worksheet name must not be empty.";
        return out;
    }
    // workbook_add_worksheet returns only null on failure. Validating first gives the caller the
    // reason, such as a name that is too long or already used.
    lxw_error rc = workbook_validate_sheet_name(book_, name.c_str());
    if (rc != LXW_NO_ERROR) {
        out.refusal = xlsx_error_text(rc);
        return out;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book_, name.c_str());
    if (!sheet) {
        out.refusal = "the worksheet could not be added";
        return out;
    }
    // Each XlsxSheet is a separate allocation, so the pointer returned stays valid when later
    // sheets make the vector grow.
    sheets_.push_back(std::make_unique<XlsxSheet>(sheet));
    names_.push_back(name);
    out.sheet = sheets_.back().get();
    return out;
}

// The writer finds its own worksheet by name, and the loop then finds the XlsxSheet that wraps it.
// The result is null when no sheet has that name.
XlsxSheet* XlsxBook::find_sheet(const std::string& name) {
    lxw_worksheet* sheet = workbook_get_worksheet_by_name(book_, name.c_str());
    if (!sheet) return nullptr;
    for (auto& held : sheets_)
        if (held->get() == sheet) return held.get();
    return nullptr;
}

std::optional<std::string> XlsxBook::save() {
    lxw_workbook* book = book_;
    // workbook_close frees the workbook even when it fails, so the pointer is given up first;
    // otherwise the destructor would free it again. No sheet may be used after this, and save may
    // be called only once.
    book_ = nullptr;
    // The writer leaves the system's reason for a failed write in errno ("Zip generic error ZIP_ERRNO"
    // says no more); a full disk is worth saying.
    errno = 0;
    // Copied before the close, which frees the workbook together with its file name.
    const std::filesystem::path file = book->filename ? book->filename : "";
    lxw_error rc = workbook_close(book);
    // Read at once, before a later call can change errno.
    const int err = errno;
    if (rc == LXW_NO_ERROR) return std::nullopt;
    if (err == ENOSPC) return os_error_text(err);
    // "Error creating output xlsx file. Usually a permissions error." says neither which nor what to do.
    if (rc == LXW_ERROR_CREATING_XLSX_FILE) return user_file_failure_text(file, err);
    return xlsx_error_text(rc);
}

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
    return temporary_name_beside(target);
}

// Stops at the first step that fails and returns its reason. The result of finish counts too, so a
// failure at the end is also reported.
std::optional<std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    CsvFileWriter file;
    if (auto failure = file.open(path)) return failure;
    if (auto failure = file.write_bytes(bytes)) return failure;
    return file.finish();
}

std::optional<std::string> rename_into_place(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Saved before the unlink, which may overwrite errno. The source file is removed on
        // failure, so the caller cannot try the rename again.
        int err = errno;
        ::unlink(from.c_str());
        return os_error_text(err);
    }
    return std::nullopt;
}

// Gives each list its own column, with the header in row 0 and the values below. formulas[k] is
// the range of lists[k], and what the vector held before is dropped.
std::optional<std::string> write_picklists_sheet(XlsxBook& book, const std::vector<PicklistColumn>& lists,
                                                 std::vector<std::string>& formulas) {
    auto added = book.add_sheet("Picklists");
    if (!added.sheet) return added.refusal;
    worksheet_hide(added.sheet->get());
    // Row by row, as the streaming sheet wants.
    size_t longest = 0;
    for (const auto& list : lists)
        longest = std::max(longest, list.values->size());
    // Runs through row longest inclusive, because the header shifts the values down by one.
    for (size_t r = 0; r <= longest && r < LXW_ROW_MAX; ++r)
        for (size_t k = 0; k < lists.size() && k < LXW_COL_MAX; ++k) {
            const auto& list = lists[k];
            // Shorter lists have ended by this row, so their cells stay empty.
            if (r > list.values->size()) continue;
            const std::string& text = r == 0 ? list.header : (*list.values)[r - 1];
            (void)worksheet_write_string(added.sheet->get(), static_cast<lxw_row_t>(r),
                                         static_cast<lxw_col_t>(k), text.c_str(), nullptr);
        }
    formulas.clear();
    for (size_t k = 0; k < lists.size(); ++k) {
        const std::string letters = column_letters(k);
        // Sheet rows count from 1 and the header takes the first, so three values in column A give
        // =Picklists!$A$2:$A$4. The dollar signs keep the range fixed for each row the drop-down
        // covers.
        formulas.push_back("=Picklists!$" + letters + "$2:$" + letters + "$" +
                           std::to_string(lists[k].values->size() + 1));
    }
    return std::nullopt;
}

}  // namespace quorvel
