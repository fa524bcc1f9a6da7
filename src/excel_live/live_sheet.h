// Reading a live sheet: one bridge "read" turned into the sheet as an exported file (what the diff
// engine and the Update CRM screen consume), its raw grid for addressing cells, its links row and the
// grid of the hidden base sheet.
#pragma once

#include "core/app_error.h"
#include "excel_live/bridge_runner.h"
#include "excel_live/compact_grid.h"
#include "excel_live/live_grid.h"
#include "excel_live/live_links.h"
#include "import/imported_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct LiveSheet {
    ImportedFile file;
    Grid grid;
    std::optional<LiveLink> link;
    std::optional<Grid> base;
};

// Fails with the bridge's error, "Sheet '{}' is empty", or "Sheet '{}' needs its column headings (Id,
// Name, ...) in row 1." ("VALIDATION_ERROR"). `now` stamps the metadata's exported_at.
Result<LiveSheet> read_live_sheet(const BridgeCall& call, const std::string& workbook,
                                  const std::string& sheet, const std::optional<std::string>& object_name,
                                  const std::optional<std::string>& connection_name, std::int64_t now,
                                  bool file_rows = true);

// The sheet made from an answer of "read" (exposed for tests and for readers of an answer in hand).
Result<LiveSheet> live_sheet_from_read(const BridgeJson& out, const std::string& workbook,
                                       const std::string& sheet,
                                       const std::optional<std::string>& object_name,
                                       const std::optional<std::string>& connection_name, std::int64_t now);
// The same, taking the answer's grids apart as they are read; without `file_rows` the file has its
// columns and metadata but no rows (a reader of the grid itself, such as LiveGridRows, needs none).
Result<LiveSheet> live_sheet_from_read(BridgeJson&& out, const std::string& workbook,
                                       const std::string& sheet,
                                       const std::optional<std::string>& object_name,
                                       const std::optional<std::string>& connection_name, std::int64_t now,
                                       bool file_rows = true);

// A live sheet read for a review of many rows: its grids compact, its file part without rows (the
// columns, row count and metadata as read_live_sheet gives them, and the same refusals).
struct CompactLiveSheet {
    ImportedFile file;
    CompactGrid grid;
    std::optional<LiveLink> link;
    std::optional<CompactGrid> base;
};
Result<CompactLiveSheet> read_compact_live_sheet(const BridgeTextCall& call, const std::string& workbook,
                                                 const std::string& sheet,
                                                 const std::optional<std::string>& object_name,
                                                 const std::optional<std::string>& connection_name,
                                                 std::int64_t now);
// The same from the text of an answer of "read".
Result<CompactLiveSheet> compact_live_sheet_from_text(std::string_view text, const std::string& workbook,
                                                      const std::string& sheet,
                                                      const std::optional<std::string>& object_name,
                                                      const std::optional<std::string>& connection_name,
                                                      std::int64_t now);

}  // namespace quorvel
