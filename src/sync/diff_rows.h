// The rows of an edited file as the diff reads them: each row's values of a few named members, one row
// at a time. A CSV file is held as its cells' texts in one buffer instead of an object per row.
#pragma once

#include "core/app_error.h"
#include "import/dates.h"
#include "import/imported_file.h"

#include <nlohmann/json.hpp>

#include <cstddef>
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
    // Row `row` is no longer read.
    virtual void release(std::size_t /*row*/) {}
    // How the user reads slash dates, when the rows were read with it (read_diff_rows): a date typed in a
    // date field that the file's metadata does not type is then read that way too. None for rows whose
    // reader did not say, whose typed dates stay as they are.
    std::optional<DateLocale> date_locale() const { return date_locale_; }
    void set_date_locale(DateLocale locale) { date_locale_ = locale; }

  private:
    std::optional<DateLocale> date_locale_;
};

// The rows of a file already read; `owned` lets each row go once released.
std::unique_ptr<DiffRows> rows_of_imported_file(const ImportedFile& file);
std::unique_ptr<DiffRows> rows_of_imported_file(ImportedFile&& file);

// Reads an export as read_export_file does (the same values, the same errors), a CSV file without a
// JSON object per row. Blank rows stay where they are (a workbook's missing rows too), so the diff
// numbers each row as the file does: index plus 2.
Result<std::unique_ptr<DiffRows>> read_diff_rows(const std::string& file_path, DateLocale locale,
                                                 const ImportReadOptions& options = {});

}  // namespace quorvel
