// The rows of an edited file as the diff reads them: each row's values of a few named members, one row
// at a time. A CSV file is held as its cells' texts in one buffer instead of an object per row.
#pragma once

#include "core/app_error.h"
#include "import/dates.h"
#include "import/imported_file.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class DiffRows {
  public:
    virtual ~DiffRows() = default;
    // Header names in file order, exactly as read.
    virtual const std::vector<std::string>& columns() const = 0;
    virtual const std::optional<ExportMetadata>& metadata() const = 0;
    virtual std::size_t size() const = 0;
    // True when every member of row `row` is null or the empty text (see is_blank_row).
    virtual bool blank(std::size_t row) const = 0;
    // The members later loads give, in this order.
    virtual void select(const std::vector<std::string>& names) = 0;
    // Row `row`'s value of each selected member (null when the row has none); valid until the next load.
    virtual void load(std::size_t row, std::vector<const nlohmann::json*>& values) = 0;
    // Whether the last load's value of selected member `index` is the text of a date-formatted cell's
    // serial number (see ImportedFile::serial_cells), not a text the user typed.
    virtual bool serial(std::size_t /*index*/) const { return false; }
    // How a date the user typed as text is read (the reader's locale), in a field the object types as
    // a date or a date-time.
    virtual DateLocale date_locale() const { return DateLocale::Iso; }
    // The cell_mark bits the reader gave the last load's cell of selected member `index` (see
    // ImportedFile::marked_cells).
    virtual std::uint8_t marks(std::size_t /*index*/) const { return 0; }
    // The decimal mark the numbers of selected member `index` are written with (a CSV file's, as its
    // column's values show it: see import/decimal_marks.h); a workbook's numbers are numbers.
    virtual DecimalMark decimal_mark(std::size_t /*index*/) const { return DecimalMark::Point; }
    // Of the last load's cell of selected member `index`, marked cell_mark::kShownText: the text the
    // number shows (000123), which a text field reads in place of the number.
    virtual const std::string* shown_text(std::size_t /*index*/) const { return nullptr; }
    // Of the last load's cell of selected member `index`, marked cell_mark::kMergedCover: the name of
    // the merged area that covers it ("C2:C3").
    virtual const std::string* merged_area(std::size_t /*index*/) const { return nullptr; }
    // Row `row` is no longer read.
    virtual void release(std::size_t /*row*/) {}
};

// The rows of a file already read; `owned` lets each row go once released.
std::unique_ptr<DiffRows> rows_of_imported_file(const ImportedFile& file);
std::unique_ptr<DiffRows> rows_of_imported_file(ImportedFile&& file, DateLocale locale = DateLocale::Iso);

// Reads an export as read_export_file does (the same values, the same errors), a CSV file without a
// JSON object per row. Blank rows stay where they are (a workbook's missing rows too), so the diff
// numbers each row as the file does: index plus 2.
Result<std::unique_ptr<DiffRows>> read_diff_rows(const std::string& file_path, DateLocale locale,
                                                 const ImportReadOptions& options = {});

}  // namespace quorvel
