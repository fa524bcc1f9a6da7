// The review's marks from the ledger, found through maps of the earlier creates by their values' keys and
// by their row numbers.
#include "sync/ledger_marks.h"

#include "core/sqlite.h"
#include "sync/unconfirmed_writes.h"
#include "sync/values_key.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

namespace quorvel {

namespace {

std::string mark_message(const LedgerCreate& create, bool changed_since) {
    const std::string date = push_date_text(create.started_at);
    std::string message;
    if (create.made) {
        message = "created by the push of " + date + " as " + create.record_id.value_or("");
    } else {
        message = "may already be in Salesforce (push of " + date + ")";
        if (create.record_id) message += ", perhaps as " + *create.record_id;
    }
    if (changed_since) message += "; changed since";
    return message;
}

RowMark mark_of(std::uint64_t row_number, const LedgerCreate& create, bool changed_since) {
    RowMark out;
    out.result_id = create.result_id;
    LedgerMark& mark = out.mark;
    mark.row_number = row_number;
    mark.kind = create.made ? "created" : "may_exist";
    mark.message = mark_message(create, changed_since);
    mark.sync_id = create.sync_id;
    mark.pushed_at = create.started_at;
    mark.record_id = create.record_id;
    mark.changed_since = changed_since;
    return out;
}

// A list of creates in the order they are offered, with the first one not yet used.
struct Offer {
    std::vector<std::size_t> creates;
    std::size_t next = 0;
};

}  // namespace

std::string push_date_text(std::int64_t unix_seconds) {
    const std::time_t at = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

Result<std::vector<LedgerCreate>> ledger_creates(DbGuard& guard, const std::string& connection_id,
                                                 const std::string& object_name) {
    std::vector<LedgerCreate> creates;
    QV_TRY_STATUS(db_query(
        guard,
        "SELECT r.id, h.id, h.started_at, h.source_file_path, r.row_number, r.success, r.salesforce_id, "
        "r.candidate_id, r.values_key, CASE WHEN r.values_key IS NULL THEN r.values_sent END\n"
        "             FROM sync_history h JOIN sync_record_results r ON r.sync_id = h.id\n"
        "             WHERE h.connection_id = ?1 AND h.object_name = ?2 AND r.operation = 'insert'\n"
        "             AND r.values_sent IS NOT NULL AND (r.success = 1 OR r.error_code = ?3)\n"
        "             ORDER BY h.started_at, h.rowid, r.request_position",
        {connection_id, object_name, std::string(kNotConfirmedCode)}, [&](Statement& row) {
            LedgerCreate c;
            c.result_id = row.column_text(0);
            c.sync_id = row.column_text(1);
            c.started_at = row.column_int64(2);
            c.source_file_path = row.column_optional_text(3);
            c.row_number = static_cast<std::uint64_t>(row.column_int64(4));
            c.made = row.column_int64(5) != 0;
            c.record_id = c.made ? row.column_optional_text(6) : row.column_optional_text(7);
            if (auto key = row.column_optional_text(8)) {
                c.values_key = std::move(*key);
            } else {
                // Stored before keys were kept.
                c.values_key = values_key(nlohmann::json::parse(row.column_text(9), nullptr, false));
            }
            creates.push_back(std::move(c));
        }));
    return creates;
}

Result<std::vector<LedgerCreate>> ledger_creates(const DbHandle& db, const std::string& connection_id,
                                                 const std::string& object_name) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    return ledger_creates(guard, connection_id, object_name);
}

std::vector<RowMark> match_ledger_marks(const std::vector<MarkableRow>& rows,
                                        const std::vector<LedgerCreate>& creates, const MarkScope& scope) {
    std::vector<RowMark> marks;
    if (rows.empty() || creates.empty()) return marks;
    // Made ones first, the newest first within each kind.
    std::vector<std::size_t> order;
    order.reserve(creates.size());
    for (const bool made : {true, false})
        for (std::size_t k = creates.size(); k-- > 0;)
            if (creates[k].made == made) order.push_back(k);

    auto own = [&](const LedgerCreate& c) {
        return c.source_file_path == scope.source_file_path &&
               (!scope.exported_at || c.started_at >= *scope.exported_at);
    };
    std::unordered_map<std::string_view, Offer> by_key;
    std::unordered_map<std::uint64_t, Offer> by_row;
    by_key.reserve(creates.size());
    for (std::size_t k : order) {
        by_key[creates[k].values_key].creates.push_back(k);
        if (own(creates[k])) by_row[creates[k].row_number].creates.push_back(k);
    }

    std::vector<bool> used(creates.size(), false);
    std::vector<const LedgerCreate*> chosen(rows.size(), nullptr);
    std::vector<bool> changed(rows.size(), false);
    auto take = [&](std::size_t i, std::size_t k, bool changed_since) {
        used[k] = true;
        chosen[i] = &creates[k];
        changed[i] = changed_since;
    };
    // 1. The same row of the file with the same values.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto it = by_row.find(rows[i].row_number);
        if (it == by_row.end()) continue;
        for (std::size_t k : it->second.creates) {
            if (used[k] || creates[k].values_key != rows[i].values_key) continue;
            take(i, k, false);
            break;
        }
    }
    // 2. Any row with the same values, from any file.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (chosen[i]) continue;
        auto it = by_key.find(rows[i].values_key);
        if (it == by_key.end()) continue;
        Offer& offer = it->second;
        while (offer.next < offer.creates.size() && used[offer.creates[offer.next]])
            ++offer.next;
        if (offer.next < offer.creates.size()) take(i, offer.creates[offer.next], false);
    }
    // 3. The same row of the file, edited since.
    for (std::size_t i = 0; i < rows.size() && scope.by_row_alone; ++i) {
        if (chosen[i]) continue;
        auto it = by_row.find(rows[i].row_number);
        if (it == by_row.end()) continue;
        Offer& offer = it->second;
        while (offer.next < offer.creates.size() && used[offer.creates[offer.next]])
            ++offer.next;
        if (offer.next < offer.creates.size()) take(i, offer.creates[offer.next], true);
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (chosen[i]) marks.push_back(mark_of(rows[i].row_number, *chosen[i], changed[i]));
    return marks;
}

std::vector<MarkableRow> markable_rows(const DiffResult& diff) {
    std::vector<MarkableRow> rows;
    for (const DiffRow& row : diff.rows)
        if (row.status == RowStatus::New) rows.push_back({row.row_number, values_key(row.new_values)});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MarkableRow& a, const MarkableRow& b) { return a.row_number < b.row_number; });
    return rows;
}

std::vector<LedgerMark> ledger_marks_for(const DiffResult& diff, const std::vector<EarlierCreate>& creates) {
    const std::string file = "(this file)";
    std::vector<LedgerCreate> known;
    for (const EarlierCreate& e : creates) {
        const bool made = e.row.result.success;
        if (!made && e.row.result.error_code != kNotConfirmedCode) continue;
        LedgerCreate c;
        c.result_id = e.row.result_id;
        c.sync_id = e.sync_id;
        c.started_at = e.started_at;
        c.source_file_path = file;
        c.row_number = e.row.result.row_number;
        c.made = made;
        c.record_id = made ? e.row.result.id : e.row.candidate_id;
        c.values_key = values_key(nlohmann::json::parse(e.row.sent.values_sent, nullptr, false));
        known.push_back(std::move(c));
    }
    std::vector<LedgerMark> out;
    for (RowMark& m : match_ledger_marks(markable_rows(diff), known, {file, std::nullopt}))
        out.push_back(std::move(m.mark));
    return out;
}

Result<std::string> newest_push_of_file(DbGuard& guard, const std::string& connection_id,
                                        const std::string& object_name, const std::string& source_file_path,
                                        const std::string& except) {
    std::string newest;
    QV_TRY_STATUS(db_query(guard,
                           "SELECT id FROM sync_history WHERE connection_id = ?1 AND object_name = ?2 "
                           "AND source_file_path = ?3 AND id <> ?4 ORDER BY started_at DESC, rowid DESC "
                           "LIMIT 1",
                           {connection_id, object_name, source_file_path, except},
                           [&](Statement& row) { newest = row.column_text(0); }));
    return newest;
}

Status apply_ledger_marks(const DbHandle& db, const std::string& source_file_path, DiffResult& diff) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(std::vector<LedgerCreate> creates,
                  ledger_creates(guard, diff.connection_id, diff.object_name));
    QV_TRY_ASSIGN(std::string newest,
                  newest_push_of_file(guard, diff.connection_id, diff.object_name, source_file_path));
    diff.ledger_marks.clear();
    for (RowMark& m : match_ledger_marks(markable_rows(diff), creates, {source_file_path, std::nullopt}))
        diff.ledger_marks.push_back(std::move(m.mark));
    diff.reviewed_after_push = std::move(newest);
    return ok_status();
}

}  // namespace quorvel
