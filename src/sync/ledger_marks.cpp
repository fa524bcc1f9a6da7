// The review's marks from the ledger, found through the earlier creates grouped by their values' keys and
// by their row numbers.
#include "sync/ledger_marks.h"

#include "core/sqlite.h"
#include "sync/unconfirmed_writes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace quorvel {

namespace {

std::string_view text_view(const Statement& row, int i) {
    const unsigned char* text = sqlite3_column_text(row.get(), i);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(row.get(), i))};
}

// The message of a mark: "created by the push of {date} as {Id}", "may already be in Salesforce (push of
// {date})" with ", perhaps as {Id}" when a record may be it; "; changed since" when the row was edited.
void append_message(std::string& out, const LedgerRun& run, std::string_view record_id, bool made,
                    bool changed) {
    if (made) {
        out += "created by the push of ";
        out += run.date;
        out += " as ";
        out += record_id;
    } else {
        out += "may already be in Salesforce (push of ";
        out += run.date;
        out += ')';
        if (!record_id.empty()) {
            out += ", perhaps as ";
            out += record_id;
        }
    }
    if (changed) out += "; changed since";
}

// Creates of one key (or row number) in the order they are offered: a chain through `next` from the first
// one not used yet.
struct Chain {
    std::uint32_t head = 0, tail = 0;
};
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// An open-addressing table of chains by key: one allocation for all of them, where a map of nodes made
// one per key and cost more than the rest of the marking.
template <typename Key, typename Hash>
class ChainTable {
  public:
    explicit ChainTable(std::size_t n) {
        std::size_t size = 16;
        while (size < 2 * n)
            size *= 2;
        slots_.resize(size);
        mask_ = size - 1;
    }
    bool empty() const { return count_ == 0; }
    // The chain of `key`, made (empty) when missing; `fresh` says so.
    Chain& at(const Key& key, bool& fresh) {
        std::size_t i = Hash{}(key)&mask_;
        for (;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (!slot.used) {
                slot.used = true;
                slot.key = key;
                ++count_;
                fresh = true;
                return slot.chain;
            }
            if (slot.key == key) {
                fresh = false;
                return slot.chain;
            }
        }
    }
    Chain* find(const Key& key) {
        for (std::size_t i = Hash{}(key)&mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (!slot.used) return nullptr;
            if (slot.key == key) return &slot.chain;
        }
    }

  private:
    struct Slot {
        Key key{};
        Chain chain;
        bool used = false;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0, count_ = 0;
};

// The keys of a review's rows: one allocation, probed once per create the ledger holds.
class KeySet {
  public:
    explicit KeySet(const std::vector<MarkableRow>& rows) {
        std::size_t size = 16;
        while (size < 2 * rows.size())
            size *= 2;
        slots_.resize(size);
        used_.resize(size, false);
        mask_ = size - 1;
        for (const MarkableRow& row : rows) {
            std::size_t i = ValuesKeyHash{}(row.key) & mask_;
            while (used_[i] && !(slots_[i] == row.key))
                i = (i + 1) & mask_;
            used_[i] = true;
            slots_[i] = row.key;
        }
    }
    bool contains(const ValuesKey& key) const {
        for (std::size_t i = ValuesKeyHash{}(key)&mask_; used_[i]; i = (i + 1) & mask_)
            if (slots_[i] == key) return true;
        return false;
    }

  private:
    std::vector<ValuesKey> slots_;
    std::vector<bool> used_;
    std::size_t mask_ = 0;
};

struct RowNumberHash {
    std::size_t operator()(std::uint64_t n) const {
        return static_cast<std::size_t>(n * 0x9E3779B97F4A7C15ull >> 20);
    }
};

// Puts `creates` in the order of their runs and, within a run, of their rows of sync_record_results. They
// come in their index's order, by values' key; their rowids are mostly one block each push, so they are
// placed by rowid, then by run, both stable, rather than sorted.
void order_oldest_first(std::vector<LedgerCreate>& creates, std::size_t runs) {
    auto older = [](const LedgerCreate& a, const LedgerCreate& b) {
        if (a.run != b.run) return a.run < b.run;
        return a.result_rowid < b.result_rowid;
    };
    if (std::is_sorted(creates.begin(), creates.end(), older)) return;
    auto [low, high] = std::minmax_element(creates.begin(), creates.end(), [](const auto& a, const auto& b) {
        return a.result_rowid < b.result_rowid;
    });
    const std::uint64_t span =
        static_cast<std::uint64_t>(high->result_rowid) - static_cast<std::uint64_t>(low->result_rowid);
    if (span >= 4 * creates.size() + 1024) {
        std::sort(creates.begin(), creates.end(), older);
        return;
    }
    const std::int64_t first = low->result_rowid;
    std::vector<std::uint32_t> by_rowid(span + 1, kNone);
    for (std::size_t i = 0; i < creates.size(); ++i)
        by_rowid[static_cast<std::size_t>(creates[i].result_rowid - first)] = static_cast<std::uint32_t>(i);
    std::vector<std::size_t> at(runs + 1, 0);
    for (const LedgerCreate& create : creates)
        ++at[create.run + 1];
    for (std::size_t r = 1; r <= runs; ++r)
        at[r] += at[r - 1];
    std::vector<LedgerCreate> ordered(creates.size());
    std::size_t placed = 0;
    for (const std::uint32_t i : by_rowid) {
        if (i == kNone) continue;
        ordered[at[creates[i].run]++] = creates[i];
        ++placed;
    }
    // Rowids are unique; should two ever meet, sorting keeps every create.
    if (placed != creates.size()) {
        std::sort(creates.begin(), creates.end(), older);
        return;
    }
    creates = std::move(ordered);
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

Result<bool> any_push_to(DbGuard& guard, const std::string& connection_id, const std::string& object_name) {
    bool any = false;
    QV_TRY_STATUS(db_query(guard,
                           "SELECT 1 FROM sync_history WHERE connection_id = ?1 AND object_name = ?2 LIMIT 1",
                           {connection_id, object_name}, [&](Statement&) { any = true; }));
    return any;
}

namespace {

// The creates of earlier pushes to this connection and object that were made or are not confirmed, in no
// particular order; when `wanted` is given, only those that can mark a row of those keys within `scope`.
Result<CreateLedger> read_creates(DbGuard& guard, const std::string& connection_id,
                                  const std::string& object_name, const MarkScope& scope,
                                  const KeySet* wanted, std::size_t expected) {
    CreateLedger ledger;
    // Run rowid -> its run, and whether it is a push of the reviewed file that marks rows by row alone.
    std::unordered_map<std::int64_t, std::pair<std::uint32_t, bool>> run_of;
    QV_TRY_STATUS(db_query(
        guard,
        "SELECT rowid, id, started_at, source_file_path FROM sync_history\n"
        "             WHERE connection_id = ?1 AND object_name = ?2\n"
        "             ORDER BY started_at, rowid",
        {connection_id, object_name}, [&](Statement& row) {
            const std::int64_t started_at = row.column_int64(2);
            LedgerRun run{row.column_text(1), started_at, row.column_optional_text(3),
                          push_date_text(started_at)};
            const bool by_row = scope.by_row_alone && run.source_file_path == scope.source_file_path &&
                                (!scope.exported_at || started_at >= *scope.exported_at);
            run_of.emplace(row.column_int64(0),
                           std::pair{static_cast<std::uint32_t>(ledger.runs.size()), by_row});
            ledger.runs.push_back(std::move(run));
        }));
    if (ledger.runs.empty()) return ledger;
    // Most creates that are kept mark a row each.
    ledger.creates.reserve(expected);
    ledger.ids.reserve(expected * 18);
    // The rows come run by run: the run of the row before is most often this one's.
    auto run = run_of.end();
    auto add = [&](Statement& row, bool keyed) {
        const std::int64_t run_rowid = row.column_int64(0);
        if (run == run_of.end() || run->first != run_rowid) run = run_of.find(run_rowid);
        if (run == run_of.end()) return;
        std::optional<ValuesKey> key;
        if (keyed) {
            const void* blob = sqlite3_column_blob(row.get(), 5);
            if (blob && sqlite3_column_bytes(row.get(), 5) == 16) {
                ValuesKey k;
                std::memcpy(&k, blob, 16);
                key = k;
            }
        }
        // Rows stored before keys were kept are keyed from what they sent.
        if (!key) key = values_key_bits(nlohmann::json::parse(text_view(row, 5), nullptr, false));
        // Only creates that can mark a row are kept: most of a long ledger is about other rows.
        if (wanted && !run->second.second && !wanted->contains(*key)) return;
        LedgerCreate c;
        c.run = run->second.first;
        c.result_rowid = row.column_int64(1);
        c.row_number = static_cast<std::uint64_t>(row.column_int64(2));
        c.made = row.column_int64(3) != 0;
        const std::string_view id = text_view(row, 4);
        c.id_at = static_cast<std::uint32_t>(ledger.ids.size());
        c.id_size = static_cast<std::uint32_t>(id.size());
        ledger.ids += id;
        c.key = *key;
        ledger.creates.push_back(c);
    };
    // The rows with a key are read from their index alone; the few without one from the rows.
    const std::string select =
        "SELECT h.rowid, r.rowid, r.row_number, r.success,\n"
        "             CASE WHEN r.success = 1 THEN r.salesforce_id ELSE r.candidate_id END, ";
    const std::string from =
        "\n             FROM sync_history h JOIN sync_record_results r ON r.sync_id = h.id\n"
        "             WHERE h.connection_id = ?1 AND h.object_name = ?2 AND r.operation = 'insert'\n"
        "             AND (r.success = 1 OR r.error_code = ?3) AND ";
    const std::vector<SqlValue> params{connection_id, object_name, std::string(kNotConfirmedCode)};
    QV_TRY_STATUS(db_query(guard, select + "r.values_key" + from + "r.values_key IS NOT NULL", params,
                           [&](Statement& row) { add(row, true); }));
    QV_TRY_STATUS(db_query(
        guard, select + "r.values_sent" + from + "r.values_key IS NULL AND r.values_sent IS NOT NULL", params,
        [&](Statement& row) { add(row, false); }));
    return ledger;
}

}  // namespace

Result<CreateLedger> read_ledger(DbGuard& guard, const std::string& connection_id,
                                 const std::string& object_name, const std::vector<MarkableRow>& rows,
                                 const MarkScope& scope) {
    if (rows.empty()) return CreateLedger{};
    const KeySet wanted(rows);
    QV_TRY_ASSIGN(CreateLedger ledger,
                  read_creates(guard, connection_id, object_name, scope, &wanted, rows.size()));
    order_oldest_first(ledger.creates, ledger.runs.size());
    return ledger;
}

Result<CreateLedger> read_whole_ledger(DbGuard& guard, const std::string& connection_id,
                                       const std::string& object_name, const MarkScope& scope,
                                       std::size_t expected) {
    return read_creates(guard, connection_id, object_name, scope, nullptr, expected);
}

void keep_creates_marking(CreateLedger& ledger, const std::vector<MarkableRow>& rows,
                          const MarkScope& scope) {
    if (rows.empty()) {
        ledger.creates.clear();
        ledger.ids.clear();
        return;
    }
    const KeySet wanted(rows);
    std::vector<bool> by_row(ledger.runs.size());
    for (std::size_t r = 0; r < ledger.runs.size(); ++r) {
        const LedgerRun& run = ledger.runs[r];
        by_row[r] = scope.by_row_alone && run.source_file_path == scope.source_file_path &&
                    (!scope.exported_at || run.started_at >= *scope.exported_at);
    }
    std::string ids;
    std::size_t kept = 0;
    for (LedgerCreate& create : ledger.creates) {
        if (!by_row[create.run] && !wanted.contains(create.key)) continue;
        const std::string_view id = ledger.record_id(create);
        create.id_at = static_cast<std::uint32_t>(ids.size());
        ids += id;
        ledger.creates[kept++] = create;
    }
    ledger.creates.resize(kept);
    ledger.ids = std::move(ids);
    order_oldest_first(ledger.creates, ledger.runs.size());
}

bool own_create(const CreateLedger& ledger, const LedgerCreate& create, const MarkScope& scope) {
    const LedgerRun& run = ledger.runs[create.run];
    return run.source_file_path == scope.source_file_path &&
           (!scope.exported_at || run.started_at >= *scope.exported_at);
}

std::vector<RowMatch> match_ledger_marks(const std::vector<MarkableRow>& rows, const CreateLedger& ledger,
                                         const MarkScope& scope) {
    std::vector<RowMatch> matches;
    const std::vector<LedgerCreate>& creates = ledger.creates;
    if (rows.empty() || creates.empty()) return matches;
    // The order creates are offered in: made ones first, the newest first within each kind.
    std::vector<std::uint32_t> offer;
    offer.reserve(creates.size());
    for (const bool made : {true, false})
        for (std::size_t k = creates.size(); k-- > 0;)
            if (creates[k].made == made) offer.push_back(static_cast<std::uint32_t>(k));

    auto link = [](auto& chains, std::uint32_t k, const auto& by, std::vector<std::uint32_t>& next) {
        bool fresh = false;
        Chain& chain = chains.at(by, fresh);
        if (fresh) {
            chain = {k, k};
        } else {
            next[chain.tail] = k;
            chain.tail = k;
        }
    };
    // The chains by row number hold the reviewed file's own creates only; those by key are made only
    // for the rows that the file's own creates leave unmarked (a file reviewed again after its push has
    // none).
    std::vector<bool> own_run(ledger.runs.size());
    for (std::size_t r = 0; r < ledger.runs.size(); ++r) {
        const LedgerRun& run = ledger.runs[r];
        own_run[r] = run.source_file_path == scope.source_file_path &&
                     (!scope.exported_at || run.started_at >= *scope.exported_at);
    }
    std::size_t owned = 0;
    for (const LedgerCreate& create : creates)
        owned += own_run[create.run] ? 1 : 0;
    ChainTable<std::uint64_t, RowNumberHash> by_row(owned);
    std::vector<std::uint32_t> next_by_row(owned > 0 ? creates.size() : 0, kNone);
    if (owned > 0)
        for (const std::uint32_t k : offer)
            if (own_run[creates[k].run]) link(by_row, k, creates[k].row_number, next_by_row);

    std::vector<bool> used(creates.size(), false);
    std::vector<std::uint32_t> chosen(rows.size(), kNone);
    std::vector<bool> changed(rows.size(), false);
    // The first create of a chain not used yet; used ones are passed for good.
    auto first_unused = [&](Chain& chain, const std::vector<std::uint32_t>& next) {
        while (chain.head != kNone && used[chain.head])
            chain.head = next[chain.head];
        return chain.head;
    };
    // 1. The same row of the file with the same values.
    for (std::size_t i = 0; i < rows.size() && !by_row.empty(); ++i) {
        Chain* chain = by_row.find(rows[i].row_number);
        if (!chain) continue;
        for (std::uint32_t k = chain->head; k != kNone; k = next_by_row[k]) {
            if (used[k] || !(creates[k].key == rows[i].key)) continue;
            used[k] = true;
            chosen[i] = k;
            break;
        }
    }
    // 2. Any row with the same values, from any file.
    if (std::find(chosen.begin(), chosen.end(), kNone) != chosen.end()) {
        ChainTable<ValuesKey, ValuesKeyHash> by_key(creates.size());
        std::vector<std::uint32_t> next_by_key(creates.size(), kNone);
        for (const std::uint32_t k : offer)
            link(by_key, k, creates[k].key, next_by_key);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (chosen[i] != kNone) continue;
            Chain* chain = by_key.find(rows[i].key);
            if (!chain) continue;
            const std::uint32_t k = first_unused(*chain, next_by_key);
            if (k == kNone) continue;
            used[k] = true;
            chosen[i] = k;
        }
    }
    // 3. The same row of the file, edited since.
    for (std::size_t i = 0; i < rows.size() && scope.by_row_alone && !by_row.empty(); ++i) {
        if (chosen[i] != kNone) continue;
        Chain* chain = by_row.find(rows[i].row_number);
        if (!chain) continue;
        const std::uint32_t k = first_unused(*chain, next_by_row);
        if (k == kNone) continue;
        used[k] = true;
        chosen[i] = k;
        changed[i] = true;
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (chosen[i] != kNone)
            matches.push_back({static_cast<std::uint32_t>(i), rows[i].row_number, chosen[i], changed[i]});
    return matches;
}

LedgerMark ledger_mark(const CreateLedger& ledger, const RowMatch& match) {
    const LedgerCreate& create = ledger.creates[match.create];
    const LedgerRun& run = ledger.runs[create.run];
    LedgerMark mark;
    mark.row_number = match.row_number;
    mark.kind = create.made ? "created" : "may_exist";
    append_message(mark.message, run, ledger.record_id(create), create.made, match.changed_since);
    mark.sync_id = run.sync_id;
    mark.pushed_at = run.started_at;
    if (create.id_size > 0) mark.record_id = std::string(ledger.record_id(create));
    mark.changed_since = match.changed_since;
    return mark;
}

std::vector<MarkableRow> markable_rows(const DiffResult& diff) {
    std::vector<MarkableRow> rows;
    for (const DiffRow& row : diff.rows)
        if (row.status == RowStatus::New) rows.push_back({row.row_number, values_key_bits(row.new_values)});
    return rows;
}

std::vector<LedgerMark> ledger_marks_for(const DiffResult& diff, const std::vector<EarlierCreate>& creates) {
    const std::string file = "(this file)";
    CreateLedger ledger;
    std::unordered_map<std::string, std::uint32_t> run_of;
    for (const EarlierCreate& e : creates) {
        const bool made = e.row.result.success;
        if (!made && e.row.result.error_code != kNotConfirmedCode) continue;
        auto [run, fresh] = run_of.try_emplace(e.sync_id, static_cast<std::uint32_t>(ledger.runs.size()));
        if (fresh) ledger.runs.push_back({e.sync_id, e.started_at, file, push_date_text(e.started_at)});
        LedgerCreate c;
        c.result_rowid = static_cast<std::int64_t>(ledger.creates.size());
        c.run = run->second;
        c.row_number = e.row.result.row_number;
        c.made = made;
        const std::string id = (made ? e.row.result.id : e.row.candidate_id).value_or("");
        c.id_at = static_cast<std::uint32_t>(ledger.ids.size());
        c.id_size = static_cast<std::uint32_t>(id.size());
        ledger.ids += id;
        c.key = values_key_bits(nlohmann::json::parse(e.row.sent.values_sent, nullptr, false));
        ledger.creates.push_back(std::move(c));
    }
    std::vector<LedgerMark> out;
    for (const RowMatch& m : match_ledger_marks(markable_rows(diff), ledger, {file, std::nullopt}))
        out.push_back(ledger_mark(ledger, m));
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
    const std::vector<MarkableRow> rows = markable_rows(diff);
    const MarkScope scope{source_file_path, std::nullopt};
    QV_TRY_ASSIGN(CreateLedger ledger, read_ledger(guard, diff.connection_id, diff.object_name, rows, scope));
    QV_TRY_ASSIGN(std::string newest,
                  newest_push_of_file(guard, diff.connection_id, diff.object_name, source_file_path));
    diff.ledger_marks.clear();
    for (const RowMatch& m : match_ledger_marks(rows, ledger, scope))
        diff.ledger_marks.push_back(ledger_mark(ledger, m));
    diff.reviewed_after_push = std::move(newest);
    return ok_status();
}

}  // namespace quorvel
