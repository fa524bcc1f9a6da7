// The export history: one `export_history` row per export (a query's results, a workbook with related
// objects, a data pool's workbook), and the listing the History tab and the dashboard read, newest first.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/unfinished_files.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct ExportHistoryEntry {
    std::string id;
    std::optional<std::string> query_id;
    std::optional<std::string> connection_id;
    std::string file_path;
    std::string format;
    std::optional<std::int64_t> record_count;
    std::int64_t exported_at = 0;
    bool operator==(const ExportHistoryEntry&) const = default;
};

inline constexpr std::int64_t kDefaultExportHistoryLimit = 50;

// The seven members in declaration order, absent values as null.
nlohmann::ordered_json export_history_entry_to_json(const ExportHistoryEntry& entry);

// Inserts the row under the database lock; DB_ERROR with the database's text when it is refused.
Status insert_export_history(const DbHandle& db, const ExportHistoryEntry& entry);

// What an export for a connection deleted meanwhile answers, before it writes anything.
inline constexpr const char* kExportConnectionGone =
    "The connection these records came from has been deleted; nothing was exported.";

// "NOT_FOUND" with kExportConnectionGone when `connection_id` names no connection any more; none given
// passes.
Status check_export_connection(const DbHandle& db, const std::optional<std::string>& connection_id);

// insert_export_history for a file already written: a saved query or a connection deleted meanwhile must
// not turn that into a failure, so the row (and `entry`) is then kept without that reference.
Status insert_export_history_of_written_file(const DbHandle& db, ExportHistoryEntry& entry);

// At start: the rows of exports whose file was put in place before a stop kept their row from being
// written, each a record of export_history_entry_to_json (core/unfinished_files.h, placed_records),
// whose note is forgotten once the row is tried. A row already there is left as it is; a record that
// cannot be read or kept is reported on standard error. The file paths recorded.
std::vector<std::string> record_placed_exports(const DbHandle& db, const std::vector<PlacedRecord>& records);

// Told the temporary that is about to become an export, and how many records it holds, right before
// its rename.
using BeforePlacing = std::function<void(const std::filesystem::path& temporary, std::int64_t record_count)>;

// An export's history row, owed from the moment its file is in place. The writer is handed
// before_placing(), which stamps the row (the record count, the clock's time) and notes it beside the
// rename (PlacementNote), so that a stop before the row is written leaves it to the next start;
// insert() or record() then writes it, and the note ends with this object.
class OwedExportRow {
  public:
    // `entry` holds the query, connection, path and format; the id is made here.
    OwedExportRow(ExportHistoryEntry entry, std::function<std::int64_t()> now);
    BeforePlacing before_placing();
    // insert_export_history_of_written_file.
    Status insert(const DbHandle& db);
    // insert, a refused row only reported on standard error: the file stands whatever becomes of it.
    void record(const DbHandle& db);
    const ExportHistoryEntry& entry() const { return entry_; }

  private:
    ExportHistoryEntry entry_;
    std::function<std::int64_t()> now_;
    std::optional<PlacementNote> note_;
};

// The newest rows first, at most `limit` (50 when none; a negative limit gives every row).
Result<std::vector<ExportHistoryEntry>> list_export_history(const DbHandle& db,
                                                            std::optional<std::int64_t> limit);

}  // namespace quorvel
