// The export history: one `export_history` row per export (a query's results, a workbook with related
// objects, a data pool's workbook), and the listing the History tab and the dashboard read, newest first.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"

#include <nlohmann/json.hpp>

#include <cstdint>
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

// insert_export_history for a file already written: a saved query deleted meanwhile must not turn that
// into a failure, so the row (and `entry`) is then kept without its query reference.
Status insert_export_history_of_written_file(const DbHandle& db, ExportHistoryEntry& entry);

// At start: the rows of exports whose file was put in place before a stop kept their row from being
// written, each a record of export_history_entry_to_json (core/unfinished_files.h, placed_records).
// A row already there is left as it is; a record that cannot be read or kept is reported on standard
// error. The file paths recorded.
std::vector<std::string> record_placed_exports(const DbHandle& db, const std::vector<std::string>& records);

// Notes a written file in the history, with a new id, no saved query and the clock's time. The file
// stands whatever becomes of the row, so a refused row is only reported on standard error.
void note_export_in_history(const DbHandle& db, std::optional<std::string> connection_id,
                            const std::string& file_path, const std::string& format,
                            std::optional<std::int64_t> record_count);

// The newest rows first, at most `limit` (50 when none; a negative limit gives every row).
Result<std::vector<ExportHistoryEntry>> list_export_history(const DbHandle& db,
                                                            std::optional<std::int64_t> limit);

}  // namespace quorvel
