// A thin owner of one libxlsxwriter workbook and the pieces both workbook exports share: the column
// widths fitted to the cells written, list drop-downs from a literal list or a range formula, the
// picklist rule (inline list or the "Picklists" sheet); column letters come from the workbook reader's.
#pragma once

#include "export/cell_rule.h"
#include "import/cell_names.h"

#include <xlsxwriter.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Drop-down lists whose values together (their count plus their bytes) reach this go to "Picklists".
inline constexpr std::uint64_t kInlinePicklistLimit = 200;

// Whether a picklist must be fed from the "Picklists" sheet: long lists, and any list with a value
// holding a comma (an inline list would split that value and the Stop alert would refuse it).
bool picklist_needs_sheet(const std::vector<std::string>& values);

// Whether text[i] starts a run "_xHHHH_" (four hex digits) that a reader takes for an escaped character.
// Such an underscore is written escaped itself, as "_x005F_", so that the run reads back as written.
bool starts_ooxml_escape(std::string_view text, std::size_t i);
// How many such underscores the text holds; each adds six characters to the cell as written.
std::size_t ooxml_escape_count(std::string_view text);
// The text with each such underscore escaped: `text` itself when there is none, else the text in `scratch`.
std::string_view escape_ooxml_runs(std::string_view text, std::string& scratch);

// The most characters a workbook cell holds.
inline constexpr std::size_t kMaxWorkbookCellChars = 32767;

// A text too long for a workbook cell, and where it stands.
struct TooLongText {
    std::string column;
    std::string record_id;  // the record's Id, or empty when it has none
    std::uint64_t row = 0;  // 1-based, on the sheet
    std::string sheet;      // in a workbook of several sheets, else empty
    std::string object;     // the object whose records to export as CSV instead, or empty
    std::size_t chars = 0;
};

// The refusal in words the user can act on: the field and the record (or row), the length, and CSV,
// which keeps the whole text: "Description of record 001 (row 2) holds 40,000 characters, more than the
// 32,767 a workbook cell can hold. Export as CSV instead, which keeps the whole text."
std::string too_long_text_message(const TooLongText& text);
// The same for a workbook of one data sheet, refusing for CSV as a whole.
std::string too_long_text_message(std::string column, std::string record_id, std::uint64_t row,
                                  std::size_t chars);

// The record's Id member when it is a text, else the empty text.
template <typename J>
std::string record_id_text(const J& record) {
    if (!record.is_object()) return {};
    auto id = record.find("Id");
    return id != record.end() && id->is_string() ? id->template get<std::string>() : std::string();
}

// The characters of a text as the writer counts them against kMaxWorkbookCellChars: its Unicode scalar
// values, each underscore written escaped (see starts_ooxml_escape) counting the seven of "_x005F_".
std::size_t cell_chars(std::string_view text);

// The writer's message for a result code.
std::string xlsx_error_text(lxw_error error);

class XlsxSheet {
  public:
    XlsxSheet() = default;
    explicit XlsxSheet(lxw_worksheet* sheet) : sheet_(sheet) {}

    lxw_worksheet* get() const { return sheet_; }

    // Writes the cell and widens its column to fit it; no cell at all for an empty one.
    lxw_error write(std::uint32_t row, std::uint16_t col, const ExportCell& cell,
                    lxw_format* format = nullptr);
    lxw_error write_text(std::uint32_t row, std::uint16_t col, const std::string& text,
                         lxw_format* format = nullptr);
    lxw_error write_number(std::uint32_t row, std::uint16_t col, double value);

    // Sets every column that received a cell to the width of its widest cell.
    void fit_columns();
    // The same, giving column i the format column_formats[i] when there is one (else none).
    void fit_columns(const std::vector<lxw_format*>& column_formats);

    // A list drop-down over rows first_row..last_row (0-based) of one column, the writer's defaults
    // otherwise. The literal form quotes the values as the format wants; false when refused.
    bool add_list_validation(std::uint32_t first_row, std::uint32_t last_row, std::uint16_t col,
                             const std::vector<std::string>& values);
    bool add_formula_validation(std::uint32_t first_row, std::uint32_t last_row, std::uint16_t col,
                                const std::string& formula);

    // Widens a column to at least `chars` characters, for cells written around this class.
    void widen(std::uint16_t col, double chars);

  private:
    lxw_worksheet* sheet_ = nullptr;
    std::vector<double> widths_;
};

class XlsxBook {
  public:
    // A workbook that is written to `path` on save; constant memory streams each sheet's rows to a
    // temporary file, so rows must then be written in order.
    static std::optional<XlsxBook> create(const std::filesystem::path& path, bool constant_memory);

    XlsxBook(XlsxBook&& other) noexcept;
    XlsxBook& operator=(XlsxBook&&) = delete;
    XlsxBook(const XlsxBook&) = delete;
    ~XlsxBook();

    lxw_format* bold() const { return bold_; }
    // The writer's own handle, for what this class does not wrap (formats, names).
    lxw_workbook* get() const { return book_; }

    // The new sheet, or the writer's refusal of its name.
    struct Added {
        XlsxSheet* sheet = nullptr;
        std::string refusal;
    };
    Added add_sheet(const std::string& name);
    XlsxSheet* find_sheet(const std::string& name);

    // Writes the file; the writer's message on failure, or os_error_text's for a full disk. The workbook
    // is spent either way.
    std::optional<std::string> save();

  private:
    explicit XlsxBook(lxw_workbook* book);
    lxw_workbook* book_ = nullptr;
    lxw_format* bold_ = nullptr;
    std::vector<std::unique_ptr<XlsxSheet>> sheets_;
    std::vector<std::string> names_;
};

// One column of the hidden "Picklists" sheet: a header and the values below it.
struct PicklistColumn {
    std::string header;
    const std::vector<std::string>* values;
};

// Adds the hidden "Picklists" sheet with one column per list, in order, and gives per list the range
// formula that feeds its drop-down ("=Picklists!$A$2:$A$4"). A cell the writer refuses is left out;
// the refusal of the sheet itself is returned as text.
std::optional<std::string> write_picklists_sheet(XlsxBook& book, const std::vector<PicklistColumn>& lists,
                                                 std::vector<std::string>& formulas);
// The same for lists of any kind with a `header` and `values` each, handing every list and its formula
// to `validate` once the sheet stands.
template <typename List, typename Validate>
std::optional<std::string> write_long_picklists(XlsxBook& book, const std::vector<List>& long_lists,
                                                Validate validate) {
    std::vector<PicklistColumn> lists;
    for (const auto& list : long_lists)
        lists.push_back({list.header, list.values});
    std::vector<std::string> formulas;
    if (auto refusal = write_picklists_sheet(book, lists, formulas)) return refusal;
    for (std::size_t k = 0; k < long_lists.size(); ++k)
        validate(long_lists[k], formulas[k]);
    return std::nullopt;
}

// A temporary name beside `target` for writing a file that is renamed into place once complete.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Creates `path` (an existing file is refused) holding exactly `bytes`; the system's description of a
// failure.
std::optional<std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to`; the system's description of a failure (and `from` removed).
std::optional<std::string> rename_into_place(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

}  // namespace quorvel
