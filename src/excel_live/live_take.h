// Taking Salesforce's values into a live sheet: the review's incoming cells (and, when asked, its
// conflicting ones) get Salesforce's value on the data sheet and in both hidden copies, and the
// snapshot's base moves to it, so the next review finds nothing there. Nothing is written to Salesforce.
//
// Fails with "VALIDATION_ERROR" for a sheet without a snapshot or whose snapshot is gone, and with the
// read's, the review's, the bridge's or the database's error; steps done before a failure stay done.
#pragma once

#include "excel_live/live_review.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kNoSnapshotMessage =
    "This sheet was opened before Quorvel kept track of changes. Open it again from Quillet.";
inline constexpr const char* kMissingSnapshotMessage =
    "This sheet's starting point is missing. Open it again from Quillet.";

struct CellWrite {
    std::string address;
    std::string id;
    std::string field;
    nlohmann::json value;
};

// Per review row with an Id: its incoming values, then (when asked) its conflicts' Salesforce values,
// each placed on the data sheet; fields without a heading and rows that cannot be placed are skipped.
std::vector<CellWrite> choose_cell_writes(const Grid& grid, const std::vector<DiffRow>& rows,
                                          bool include_conflicts);

struct TakeResult {
    std::uint64_t cells = 0;
    std::uint64_t records = 0;
};

Result<TakeResult> excel_live_take_salesforce(const LiveSheetEnv& env, const DbHandle& db,
                                              const std::string& workbook, const std::string& sheet,
                                              const std::string& connection_id,
                                              const std::string& object_name, bool include_conflicts);

// The key of `records` that names the record `id` (the same text, else the same 18-character form).
std::optional<std::string> base_key_of(const BaseRecords& records, const std::string& id);

}  // namespace quorvel
