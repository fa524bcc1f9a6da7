// Marks of rows set aside.
#include "sync/set_aside_marks.h"

#include "core/sqlite.h"
#include "sync/ledger_marks.h"
#include "sync/unconfirmed_writes.h"

#include <algorithm>
#include <set>

namespace quorvel {

std::vector<LedgerMark> set_aside_marks_for(const DiffResult& diff, const std::vector<EarlierCreate>& creates,
                                            const std::map<std::string, std::int64_t>& set_aside_at) {
    std::set<std::uint64_t> marked;
    for (const LedgerMark& mark : diff.ledger_marks)
        marked.insert(mark.row_number);
    std::vector<LedgerMark> marks;
    for (const DiffRow& row : diff.rows) {
        if (row.status != RowStatus::New || marked.count(row.row_number)) continue;
        for (auto it = creates.rbegin(); it != creates.rend(); ++it) {
            const LedgerRow& ledger = it->row;
            if (ledger.result.row_number != row.row_number || ledger.result.error_code != kSetAsideCode)
                continue;
            auto when = set_aside_at.find(it->sync_id);
            LedgerMark mark;
            mark.row_number = row.row_number;
            mark.kind = kSetAsideMark;
            mark.message =
                "set aside on " + push_date_text(when == set_aside_at.end() ? it->started_at : when->second);
            mark.sync_id = it->sync_id;
            mark.pushed_at = it->started_at;
            mark.record_id = ledger.candidate_id;
            marks.push_back(std::move(mark));
            break;
        }
    }
    return marks;
}

Result<std::map<std::string, std::int64_t>> set_aside_times(const DbHandle& db) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::map<std::string, std::int64_t> times;
    QV_TRY_STATUS(db_query(guard, "SELECT id, set_aside_at FROM sync_history WHERE set_aside_at IS NOT NULL",
                           {}, [&](Statement& row) { times[row.column_text(0)] = row.column_int64(1); }));
    return times;
}

Status add_set_aside_marks(const DbHandle& db, const std::vector<EarlierCreate>& creates, DiffResult& diff) {
    QV_TRY_ASSIGN(auto times, set_aside_times(db));
    std::vector<LedgerMark> marks = set_aside_marks_for(diff, creates, times);
    if (marks.empty()) return ok_status();
    diff.ledger_marks.insert(diff.ledger_marks.end(), std::make_move_iterator(marks.begin()),
                             std::make_move_iterator(marks.end()));
    std::stable_sort(diff.ledger_marks.begin(), diff.ledger_marks.end(),
                     [](const LedgerMark& a, const LedgerMark& b) { return a.row_number < b.row_number; });
    return ok_status();
}

}  // namespace quorvel
