// Base snapshots of live sheets: the records as they were pulled, kept in `live_snapshots` so a review
// can tell the user's edits from changes made in Salesforce meanwhile, with the cells the program has
// coloured and the values it last wrote to the hidden Salesforce sheet. Also the start-up clean-up of
// snapshots that nobody used for 30 days and that no workbook in the Quillet folder names.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "sync/base_snapshot.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

// Record Id (18 characters) -> field name -> value, fields in byte order.
using BaseRecords = std::unordered_map<std::string, std::map<std::string, nlohmann::json>>;
// Cell address on the hidden Salesforce sheet -> the value last written there; addresses in byte order.
using SfCellMap = std::map<std::string, nlohmann::json>;

inline constexpr std::int64_t kSnapshotMaxIdleSeconds = 2'592'000;  // 30 days

// Whether a snapshot of that id is stored, for whatever connection and object (a failure reads as no).
bool snapshot_stored(const DbHandle& db, const std::string& snapshot_id);

// The base, or none when no snapshot has that id, connection and object (statement failures read as
// none). A found snapshot is marked used before its text is parsed; "DB_ERROR" for a failed lock or a
// text that is no JSON object of objects.
Result<std::optional<BaseRecords>> load_base_records(const DbHandle& db, const std::string& snapshot_id,
                                                     const std::string& connection_id,
                                                     const std::string& object_name, std::int64_t now);
// The same base for a review, kept as its stored text (sync/base_snapshot.h) under the case-safe Ids.
Result<std::optional<BaseSnapshot>> load_base_snapshot(const DbHandle& db, const std::string& snapshot_id,
                                                       const std::string& connection_id,
                                                       const std::string& object_name, std::int64_t now);
Status save_base_records(const DbHandle& db, const std::string& snapshot_id, const BaseRecords& records,
                         std::int64_t now);
std::string records_to_json(const BaseRecords& records);

// Never fails: every failure gives an empty map.
SfCellMap load_sf_cells(const DbHandle& db, const std::string& snapshot_id);
Status save_sf_cells(const DbHandle& db, const std::string& snapshot_id, const SfCellMap& cells);

// Once per start on the blocking pool: "Quillet snapshot prune failed: [CODE] message" on stderr.
void prune_live_snapshots(const DbHandle& db);

// The snapshot ids named by the links sheets of the live workbooks in a folder (none at all when the
// folder does not exist), or nullopt when the folder or one of them cannot be read.
std::optional<std::vector<std::string>> referenced_snapshot_ids(const std::filesystem::path& folder);

// The clean-up's steps with what it depends on passed in. The folder's absence deletes every candidate;
// any doubt about which snapshots are named deletes nothing. A snapshot used while the folder is scanned
// keeps its base. Returns the database failure, which the caller reports.
using SnapshotScan = std::function<std::optional<std::vector<std::string>>(const std::filesystem::path&)>;
Status prune_unused_snapshots(const DbHandle& db, const Result<std::filesystem::path>& quillet_folder,
                              std::int64_t now, const SnapshotScan& scan = referenced_snapshot_ids);

}  // namespace quorvel
