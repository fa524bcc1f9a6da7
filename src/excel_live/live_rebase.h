// The rebase after a push from a live sheet: the pushed values of rows that succeeded become the base,
// created records join the snapshot and get their new Ids written into the sheet's Id column, and both
// hidden copies take the pushed and created values, so the next review sees those cells unchanged.
//
// Refuses with "VALIDATION_ERROR" a review whose snapshot is not the sheet's; fails with the base load's,
// the read's, the bridge's or the database's error. The snapshot is stored only after the one "setCells"
// call succeeded.
#pragma once

#include "excel_live/live_review.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kOtherSheetReviewMessage =
    "This review belongs to another sheet. Check for changes again, then apply.";

struct RebaseResult {
    std::uint64_t updated = 0;
    std::uint64_t ids_written = 0;
    std::uint64_t ids_missing = 0;
};
nlohmann::ordered_json rebase_result_to_json(const RebaseResult& result);

// The row numbers of the updates that succeeded.
std::set<std::uint64_t> succeeded_update_rows(const std::vector<SyncRecordResult>& results);

struct InsertedRecord {
    nlohmann::json new_values;
    std::string id;
};
// A successful insert with an Id: the first diff row of its row number without an Id.
std::optional<InsertedRecord> inserted_record_of(const std::vector<DiffRow>& rows,
                                                 const SyncRecordResult& result);

// Whether a sheet cell agrees with a pushed value: equal texts, a boolean spelled out, an ISO date or
// date-time text against the serial number of exactly that moment, or numbers within 1e-9.
bool cell_agrees(const GridCell& cell, const nlohmann::json& value);

// The sheet row number (from 2) of the first free row with an empty Id cell that agrees with every
// value of the record; rows in `taken` are not free.
std::optional<std::size_t> match_new_record_row(const Grid& grid, std::size_t id_column,
                                                const std::set<std::size_t>& taken,
                                                const InsertedRecord& record);

Result<RebaseResult> rebase_live_sheet(const LiveSheetEnv& env, const DbHandle& db,
                                       const std::string& workbook, const std::string& sheet,
                                       const DiffResult& diff, const SyncResult& result);

}  // namespace quorvel
