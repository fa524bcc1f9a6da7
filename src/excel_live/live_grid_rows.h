// A live sheet's records as the diff reads them, straight from its grid: each record's cells are read
// where they stand, so the review holds no object per row beside the grid it keeps for addressing cells, and
// only the cells of the row being read as JSON values. The records are sheet_table's: the non-blank rows
// below the headings, a "" read as null, and a heading that occurs twice naming its rightmost column that the
// row reaches.
#pragma once

#include "excel_live/compact_grid.h"
#include "import/imported_file.h"
#include "sync/diff_rows.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class LiveGridRows final : public DiffRows {
  public:
    LiveGridRows(const CompactGrid& grid, std::optional<ExportMetadata> metadata);

    const std::vector<std::string>& columns() const override { return columns_; }
    const std::optional<ExportMetadata>& metadata() const override { return metadata_; }
    std::size_t size() const override { return rows_.size(); }
    bool blank(std::size_t row) const override;
    void select(const std::vector<std::string>& names) override;
    void load(std::size_t row, std::vector<const nlohmann::json*>& values) override;

  private:
    const CompactGrid& grid_;
    std::optional<ExportMetadata> metadata_;
    std::vector<std::string> headings_;  // row 1, trimmed
    std::vector<std::string> columns_;
    std::vector<std::size_t> rows_;                   // grid rows of the records
    std::vector<std::vector<std::size_t>> selected_;  // per selected name: its columns, left to right
    std::vector<nlohmann::json> loaded_;              // the last load's cells
};

}  // namespace quorvel
