// What the ledger of earlier pushes tells the review of a file: which new rows an earlier push created, or
// may have created while its answer was lost, so that the user sees it and such a row is pushed again only
// when chosen. A row of the same file at the same row number keeps its mark whatever its values now; a row
// equal to one an earlier push of the connection and object sent, from any file (a copy, a Save As, the
// same data as XLSX), is marked too. Rows are found by their values' keys (values_key.h), never by
// comparing every row with every record of the ledger.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "sync/push_ledger.h"
#include "sync/sync_records.h"
#include "sync/values_key.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// An earlier push to the connection and object.
struct LedgerRun {
    std::string sync_id;
    std::int64_t started_at = 0;
    std::optional<std::string> source_file_path;
    std::string date;  // push_date_text(started_at)
};

// One create of an earlier push that can mark a row: made, or not confirmed.
struct LedgerCreate {
    std::int64_t result_rowid = 0;  // its row of sync_record_results
    std::uint32_t run = 0;          // its run in CreateLedger::runs
    std::uint64_t row_number = 0;
    bool made = false;
    // The record made, or the one that may be it (none when empty), in CreateLedger::ids.
    std::uint32_t id_at = 0, id_size = 0;
    ValuesKey key;
};

struct CreateLedger {
    std::vector<LedgerRun> runs;        // oldest first
    std::vector<LedgerCreate> creates;  // oldest first
    std::string ids;                    // the creates' record ids, one after the other

    std::string_view record_id(const LedgerCreate& create) const {
        return {ids.data() + create.id_at, create.id_size};
    }
};

// A new row of a review, as the marks see it.
struct MarkableRow {
    std::uint64_t row_number = 0;
    ValuesKey key;
};

// Which file is reviewed: only its own earlier pushes mark a row by its row number, and only pushes made
// since the file was exported (a file exported again to the same path holds other rows).
struct MarkScope {
    std::string source_file_path;
    std::optional<std::int64_t> exported_at;
    // Whether a row of the file is marked by its row number alone, whatever its values now (the review
    // does so; the push, which does not know when the file was exported, marks by values only).
    bool by_row_alone = true;
};

// Whether any push to this connection and object was recorded. "DB_ERROR" on failure.
Result<bool> any_push_to(DbGuard& guard, const std::string& connection_id, const std::string& object_name);

// The creates of every earlier push to this connection and object that were made or are not confirmed and
// that can mark one of `rows` within `scope` (its values' key is one of theirs, or, by row alone, a push of
// the reviewed file made it). "DB_ERROR" on failure.
Result<CreateLedger> read_ledger(DbGuard& guard, const std::string& connection_id,
                                 const std::string& object_name, const std::vector<MarkableRow>& rows,
                                 const MarkScope& scope);

// The same read without the rows known yet (so that it can run while they are compared): every create
// that is made or not confirmed, in no order, `expected` the number it makes room for; keep_creates_marking
// then keeps those read_ledger would have read, in its order. "DB_ERROR" on failure.
Result<CreateLedger> read_whole_ledger(DbGuard& guard, const std::string& connection_id,
                                       const std::string& object_name, const MarkScope& scope,
                                       std::size_t expected);
void keep_creates_marking(CreateLedger& ledger, const std::vector<MarkableRow>& rows, const MarkScope& scope);

// A marked row: the create (its index in CreateLedger::creates) that marks it.
struct RowMatch {
    std::uint32_t row = 0;  // its index in the rows matched
    std::uint64_t row_number = 0;
    std::uint32_t create = 0;
    bool changed_since = false;
};

// Whether `create` is one of the reviewed file's own, by row number.
bool own_create(const CreateLedger& ledger, const LedgerCreate& create, const MarkScope& scope);

// The marks of `rows`, each earlier create marking one row at most, in this order of preference: the same
// row of the same file with the same values; then any row with the same values; then the same row of the
// same file whatever its values now ("changed since"). Among creates that could mark a row, a made one
// wins over one not confirmed, and a newer over an older. Matches come in the order of `rows`.
std::vector<RowMatch> match_ledger_marks(const std::vector<MarkableRow>& rows, const CreateLedger& ledger,
                                         const MarkScope& scope);

// The mark of a match.
LedgerMark ledger_mark(const CreateLedger& ledger, const RowMatch& match);

// The new rows of `diff` with their keys.
std::vector<MarkableRow> markable_rows(const DiffResult& diff);

// The marks of the new rows of `diff` by the creates earlier pushes of its file sent (oldest first, as
// earlier_creates_of_file gives them).
std::vector<LedgerMark> ledger_marks_for(const DiffResult& diff, const std::vector<EarlierCreate>& creates);

// The newest push of `source_file_path` to this connection and object other than run `except`; "" when
// there is none.
Result<std::string> newest_push_of_file(DbGuard& guard, const std::string& connection_id,
                                        const std::string& object_name, const std::string& source_file_path,
                                        const std::string& except = {});

// Sets diff.ledger_marks from the ledger for a review of `source_file_path`, and the review's
// reviewed_after_push. "DB_ERROR" on failure.
Status apply_ledger_marks(const DbHandle& db, const std::string& source_file_path, DiffResult& diff);

// "YYYY-MM-DD HH:MM UTC" of a Unix time, as the marks name a push.
std::string push_date_text(std::int64_t unix_seconds);

}  // namespace quorvel
