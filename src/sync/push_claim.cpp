// The claim: one hold of the lock, so that two pushes of one file see each other's rows.
#include "sync/push_claim.h"

#include "core/sqlite.h"
#include "sync/ledger_marks.h"

namespace quorvel {

namespace {

Status refuse(DbGuard& guard, const std::string& sync_id, const char* why) {
    QV_TRY_STATUS(db_execute(guard, "DELETE FROM sync_history WHERE id = ?1", {sync_id}));
    return make_app_error(codes::kValidation, why);
}

Result<std::vector<LedgerMark>> read_claim(DbGuard& guard, const std::string& sync_id, const DiffResult& diff,
                                           const std::optional<std::string>& source_file_path) {
    if (source_file_path) {
        // The first of two runs of the file goes on; the later one stops before it writes.
        std::int64_t earlier = 0;
        QV_TRY_STATUS(db_query(guard,
                               "SELECT COUNT(*) FROM sync_history WHERE source_file_path = ?1 "
                               "AND status = 'running' AND id <> ?2 "
                               "AND rowid < (SELECT rowid FROM sync_history WHERE id = ?2)",
                               {*source_file_path, sync_id},
                               [&](Statement& row) { earlier = row.column_int64(0); }));
        if (earlier > 0) {
            QV_TRY_STATUS(refuse(guard, sync_id, kFileBeingPushed));
        }
        if (diff.reviewed_after_push) {
            QV_TRY_ASSIGN(std::string newest, newest_push_of_file(guard, diff.connection_id, diff.object_name,
                                                                  *source_file_path, sync_id));
            if (newest != *diff.reviewed_after_push)
                QV_TRY_STATUS(refuse(guard, sync_id, kPushedSinceReview));
        }
    }
    const std::vector<MarkableRow> rows = markable_rows(diff);
    const MarkScope scope{source_file_path.value_or(""), std::nullopt, false};
    QV_TRY_ASSIGN(CreateLedger ledger, read_ledger(guard, diff.connection_id, diff.object_name, rows, scope));
    std::vector<LedgerMark> marks;
    for (const RowMatch& m : match_ledger_marks(rows, ledger, scope))
        marks.push_back(ledger_mark(ledger, m));
    return marks;
}

}  // namespace

Result<std::vector<LedgerMark>> claim_file_push(const DbHandle& db, const std::string& sync_id,
                                                const DiffResult& diff,
                                                const std::optional<std::string>& source_file_path) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    auto marks = read_claim(guard, sync_id, diff, source_file_path);
    // A run that cannot read the ledger writes nothing, and does not hold the file until the next start.
    if (!marks.ok()) (void)db_execute(guard, "DELETE FROM sync_history WHERE id = ?1", {sync_id});
    return marks;
}

}  // namespace quorvel
