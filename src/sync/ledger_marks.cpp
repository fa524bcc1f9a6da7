// The review's marks from the ledger.
#include "sync/ledger_marks.h"

#include "sync/unconfirmed_writes.h"

#include <ctime>
#include <map>

namespace quorvel {

namespace {

bool made(const EarlierCreate& create) {
    return create.row.result.success;
}

bool unsettled(const EarlierCreate& create) {
    return !create.row.result.success && create.row.result.error_code == kNotConfirmedCode;
}

LedgerMark mark_of(std::uint64_t row_number, const EarlierCreate& create) {
    LedgerMark mark;
    mark.row_number = row_number;
    mark.sync_id = create.sync_id;
    mark.pushed_at = create.started_at;
    const std::string date = push_date_text(create.started_at);
    if (made(create)) {
        mark.kind = "created";
        mark.record_id = create.row.result.id;
        mark.message = "created by the push of " + date + " as " + create.row.result.id.value_or("");
    } else {
        mark.kind = "may_exist";
        mark.record_id = create.row.candidate_id;
        mark.message = "may already be in Salesforce (push of " + date + ")";
        if (mark.record_id) mark.message += ", perhaps as " + *mark.record_id;
    }
    return mark;
}

}  // namespace

std::string push_date_text(std::int64_t unix_seconds) {
    const std::time_t at = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

std::vector<LedgerMark> ledger_marks_for(const DiffResult& diff, const std::vector<EarlierCreate>& creates) {
    // The creates that can mark a row, made ones first, the newest first within each kind.
    std::vector<const EarlierCreate*> order;
    for (auto it = creates.rbegin(); it != creates.rend(); ++it)
        if (made(*it)) order.push_back(&*it);
    for (auto it = creates.rbegin(); it != creates.rend(); ++it)
        if (unsettled(*it)) order.push_back(&*it);
    std::vector<RecordJson> sent;
    sent.reserve(order.size());
    for (const EarlierCreate* create : order)
        sent.push_back(RecordJson::parse(create->row.sent.values_sent, nullptr, false));

    std::vector<bool> used(order.size(), false);
    std::map<std::uint64_t, LedgerMark> marks;
    for (const bool same_row : {true, false}) {
        for (const DiffRow& row : diff.rows) {
            if (row.status != RowStatus::New || marks.count(row.row_number)) continue;
            for (std::size_t k = 0; k < order.size(); ++k) {
                if (used[k] || sent[k] != row.new_values) continue;
                if (same_row && order[k]->row.result.row_number != row.row_number) continue;
                used[k] = true;
                marks.emplace(row.row_number, mark_of(row.row_number, *order[k]));
                break;
            }
        }
    }
    std::vector<LedgerMark> out;
    for (auto& [row_number, mark] : marks)
        out.push_back(std::move(mark));
    return out;
}

Status apply_ledger_marks(const DbHandle& db, const std::string& source_file_path, DiffResult& diff) {
    QV_TRY_ASSIGN(std::vector<EarlierCreate> creates,
                  earlier_creates_of_file(db, diff.connection_id, diff.object_name, source_file_path));
    diff.ledger_marks = ledger_marks_for(diff, creates);
    return ok_status();
}

}  // namespace quorvel
