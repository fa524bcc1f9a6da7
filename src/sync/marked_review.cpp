// The review in two passes: every row compared as the file holds it, its new rows' keys gathered; then
// only the edited rows an earlier push of the file created, compared again as rows of their records.
#include "sync/marked_review.h"

#include "core/ascii_case.h"
#include "core/sqlite.h"
#include "salesforce/signed_in_org.h"
#include "sync/diff_engine.h"
#include "sync/ledger_marks.h"
#include "sync/ledger_marks_text.h"
#include "sync/record_id.h"
#include "sync/values_key.h"

#include <string_view>

#include <algorithm>
#include <future>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace {

// The rows of a file in which only some rows are read, each with the id of a record put in its Id
// column; every other row reads as blank, so it is left out and the rows keep their numbers.
class RowsOfRecords : public DiffRows {
  public:
    RowsOfRecords(DiffRows& inner, std::string id_column, std::map<std::size_t, nlohmann::json> ids)
        : inner_(inner), id_column_(std::move(id_column)), ids_(std::move(ids)) {}

    const std::vector<std::string>& columns() const override { return inner_.columns(); }
    const std::optional<ExportMetadata>& metadata() const override { return inner_.metadata(); }
    std::size_t size() const override { return inner_.size(); }
    bool blank(std::size_t row) const override { return !ids_.count(row); }
    void select(const std::vector<std::string>& names) override {
        inner_.select(names);
        selected_ = names.size();
        id_at_ = names.size();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == id_column_) id_at_ = i;
    }
    void load(std::size_t row, std::vector<const nlohmann::json*>& values) override {
        auto it = ids_.find(row);
        if (it == ids_.end()) {
            values.assign(selected_, &null_);
            return;
        }
        inner_.load(row, values);
        if (id_at_ < values.size()) values[id_at_] = &it->second;
    }
    bool serial(std::size_t index) const override { return inner_.serial(index); }
    DateLocale date_locale() const override { return inner_.date_locale(); }
    std::uint8_t marks(std::size_t index) const override { return inner_.marks(index); }
    DecimalMark decimal_mark(std::size_t index) const override { return inner_.decimal_mark(index); }
    const std::string* shown_text(std::size_t index) const override { return inner_.shown_text(index); }
    const std::string* merged_area(std::size_t index) const override { return inner_.merged_area(index); }
    void release(std::size_t row) override { inner_.release(row); }

  private:
    DiffRows& inner_;
    std::string id_column_;
    std::map<std::size_t, nlohmann::json> ids_;
    std::size_t selected_ = 0, id_at_ = 0;
    const nlohmann::json null_;
};

// What a row adds to the review's counts.
struct Counted {
    RowStatus status = RowStatus::New;
    bool warned = false, acted = false, conflicted = false, incoming = false;
};

Counted counted(const DiffRow& row) {
    return {row.status, !row.warnings.empty(), !row.action_values.empty(), !row.conflicts.empty(),
            !row.incoming.empty()};
}

void count(DiffResult& result, const Counted& row, int by) {
    auto add = [by](std::uint64_t& n) { n = static_cast<std::uint64_t>(static_cast<std::int64_t>(n) + by); };
    switch (row.status) {
        case RowStatus::New:
            add(result.new_count);
            break;
        case RowStatus::Modified:
            add(result.modified_count);
            break;
        case RowStatus::Unchanged:
            add(result.unchanged_count);
            break;
        case RowStatus::Error:
            add(result.error_count);
            break;
    }
    if (row.warned) add(result.warning_count);
    if (row.acted) add(result.action_count);
    if (row.conflicted) add(result.conflict_count);
    if (row.incoming) add(result.incoming_count);
}

// Where the rows of the first pass are kept: as text, or as records.
struct Kept {
    std::string* text = nullptr;
    std::vector<DiffRow>* rows = nullptr;
    // Of each new row, in the order of the rows matched: where it is (its text's span, or its index in
    // `rows`) and what its first comparison counted.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::vector<Counted> first;
};

// The file's column that the comparison takes the Id from, when it is named Id.
std::optional<std::string> id_column_of(const DiffRows& file) {
    for (const std::string& column : file.columns())
        if (ascii_iequals(column, "Id")) return column;
    return std::nullopt;
}

// What the creates at `result_rowids` of sync_record_results sent, by rowid, in one statement: every row
// of a large file may have been edited since its push.
Result<std::unordered_map<std::int64_t, nlohmann::json>> values_sent_of(
    const DbHandle& db, const std::vector<std::int64_t>& result_rowids) {
    std::unordered_map<std::int64_t, nlohmann::json> sent;
    if (result_rowids.empty()) return sent;
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(db_query(guard,
                           "SELECT rowid, values_sent FROM sync_record_results "
                           "WHERE rowid IN (SELECT value FROM json_each(?1))",
                           {nlohmann::json(result_rowids).dump()}, [&](Statement& row) {
                               sent.emplace(row.column_int64(0),
                                            nlohmann::json::parse(row.column_text(1), nullptr, false));
                           }));
    return sent;
}

// The edited rows that an earlier push of the file made, compared as rows of their records with what
// that push sent as the base; each replaces the row's first comparison unless it cannot be compared so
// (the record is gone, the row names another record), when the row stays new and marked.
Status compare_edited_created(const SalesforceEnv& env, const DbHandle& db, const ReviewedFile& what,
                              const CreateLedger& ledger, const std::vector<RowMatch>& matches,
                              DiffResult& members, Kept& kept) {
    std::map<std::size_t, nlohmann::json> ids;
    BaseSnapshot base;
    std::map<std::uint64_t, std::uint32_t> matched;  // row number -> index in the rows matched
    auto edited = [&](const RowMatch& m) {
        const LedgerCreate& create = ledger.creates[m.create];
        return m.changed_since && create.made && create.id_size > 0;
    };
    std::vector<std::int64_t> result_rowids;
    for (const RowMatch& m : matches)
        if (edited(m)) result_rowids.push_back(ledger.creates[m.create].result_rowid);
    QV_TRY_ASSIGN(auto sent_of, values_sent_of(db, result_rowids));
    for (const RowMatch& m : matches) {
        if (!edited(m)) continue;
        const LedgerCreate& create = ledger.creates[m.create];
        matched.emplace(m.row_number, m.row);
        auto found = sent_of.find(create.result_rowid);
        if (found == sent_of.end() || !found->second.is_object()) continue;
        nlohmann::json sent = std::move(found->second);
        const std::string id = to_case_safe_id(ledger.record_id(create));
        ids.emplace(static_cast<std::size_t>(m.row_number - 2), id);
        base.put(id, std::move(sent));
    }
    if (ids.empty()) return ok_status();
    QV_TRY_ASSIGN(std::unique_ptr<DiffRows> again, read_diff_rows(what.file_path, what.locale));
    const std::optional<std::string> id_column = id_column_of(*again);
    if (!id_column) return ok_status();
    RowsOfRecords rows(*again, *id_column, std::move(ids));
    std::vector<DiffRow> compared;
    auto second = diff_against_salesforce_each(env, db, what.connection_id, what.object_name, rows, &base,
                                               [&](const DiffRow& row) { compared.push_back(row); });
    if (!second.ok()) return second.error();

    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> replaced;
    for (DiffRow& row : compared) {
        if (row.status == RowStatus::Error) continue;
        auto at = matched.find(row.row_number);
        if (at == matched.end()) continue;
        const auto& span = kept.spans[at->second];
        count(members, kept.first[at->second], -1);
        count(members, counted(row), +1);
        if (kept.rows) {
            (*kept.rows)[span.first] = std::move(row);
        } else {
            std::string text;
            append_diff_row(text, row);
            replaced.push_back({span, std::move(text)});
        }
    }
    if (kept.text && !replaced.empty()) {
        std::sort(replaced.begin(), replaced.end());
        std::string out;
        out.reserve(kept.text->size());
        std::size_t at = 0;
        for (const auto& [span, text] : replaced) {
            out.append(*kept.text, at, span.first - at);
            out += text;
            at = span.first + span.second;
        }
        out.append(*kept.text, at);
        *kept.text = std::move(out);
    }
    return ok_status();
}

// The ledger read on a thread of its own while the rows are compared, from the first new row on (the
// comparison has read what it needs of the database to start by then): the read takes a tenth of a
// review of many new rows. The comparison's later record fetches wait for it at most as long as it takes.
std::future<Result<CreateLedger>> read_ledger_aside(const DbHandle& db, const ReviewedFile& what,
                                                    const MarkScope& scope, std::size_t rows) {
    return std::async(std::launch::async, [&db, &what, scope, rows]() -> Result<CreateLedger> {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        return read_whole_ledger(guard, what.connection_id, what.object_name, scope, rows);
    });
}

// The first pass, the marks and the second pass; the marks stay with `ledger` and `matches`.
Result<DiffResult> review(const SalesforceEnv& env, const DbHandle& db, const ReviewedFile& what,
                          DiffRows& file, Kept& kept, CreateLedger& ledger, std::vector<RowMatch>& matches) {
    std::string newest;
    bool pushed_before = false;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_ASSIGN(pushed_before, any_push_to(guard, what.connection_id, what.object_name));
        QV_TRY_ASSIGN(newest,
                      newest_push_of_file(guard, what.connection_id, what.object_name, what.file_path));
    }
    MarkScope scope{what.file_path, std::nullopt};
    if (file.metadata() && file.metadata()->exported_at > 0) scope.exported_at = file.metadata()->exported_at;
    std::vector<MarkableRow> markable;
    // Waited for before anything it refers to goes, also when the comparison fails.
    std::future<Result<CreateLedger>> reading;
    if (pushed_before) {
        // Room beside the rows for a mark on each (a mark takes some 240 bytes): the rows then move to a
        // larger text less often before the marks are written beside them.
        if (kept.text) kept.text->reserve(kept.text->capacity() + file.size() * 256);
        markable.reserve(file.size());
        kept.spans.reserve(file.size());
        kept.first.reserve(file.size());
    }
    std::size_t index = 0;
    auto each = [&](const DiffRow& row) {
        std::size_t from = 0;
        if (kept.text) {
            if (!kept.text->empty()) *kept.text += ',';
            from = kept.text->size();
            append_diff_row(*kept.text, row);
        } else {
            kept.rows->push_back(row);
        }
        if (row.status == RowStatus::New && pushed_before) {
            if (!reading.valid()) reading = read_ledger_aside(db, what, scope, file.size());
            markable.push_back({row.row_number, values_key_bits(row.new_values)});
            kept.spans.push_back(kept.text ? std::pair{from, kept.text->size() - from}
                                           : std::pair{index, std::size_t{0}});
            kept.first.push_back(counted(row));
        }
        ++index;
    };
    QV_TRY_ASSIGN(DiffResult members, diff_against_salesforce_each(env, db, what.connection_id,
                                                                   what.object_name, file, nullptr, each));
    // Only the creates that can mark one of the rows are kept, once their keys are known.
    if (reading.valid()) {
        QV_TRY_ASSIGN(ledger, reading.get());
        keep_creates_marking(ledger, markable, scope);
    }
    matches = match_ledger_marks(markable, ledger, scope);
    QV_TRY_STATUS(compare_edited_created(env, db, what, ledger, matches, members, kept));
    members.reviewed_after_push = std::move(newest);
    // The file's own org beside the compared one; a file from before orgs were kept says nothing.
    if (file.metadata() && file.metadata()->org_id) {
        members.file_org_id = file.metadata()->org_id;
        if (auto org = fetch_signed_in_org_id(env, db, what.connection_id); org.ok())
            members.compared_org_id = std::move(*org);
        if (compared_with_other_org(members)) members.notices.push_back(kOtherOrgNotice);
    }
    return members;
}

}  // namespace

Result<std::string> write_marked_review(const SalesforceEnv& env, const DbHandle& db,
                                        const ReviewedFile& what, DiffRows& file) {
    std::string text;
    text.reserve(4096 + file.size() * 256);
    Kept kept;
    kept.text = &text;
    CreateLedger ledger;
    std::vector<RowMatch> matches;
    QV_TRY_ASSIGN(DiffResult members, review(env, db, what, file, kept, ledger, matches));
    if (matches.empty()) {
        write_diff_frame(members, text);
        return text;
    }
    // The marks go into the frame's empty list, written straight onto the text: a review can mark every
    // one of its rows, so the rows are moved once and the marks written once, where they belong. In the
    // frame every quote of a text is escaped, so the first `,"rows":[]` and the last `"ledger_marks":[]`
    // are the keys.
    std::string frame;
    write_diff_frame(members, frame);
    constexpr std::string_view kRows = ",\"rows\":[]", kMarks = "\"ledger_marks\":[]";
    const std::size_t rows_key = frame.find(kRows), marks_key = frame.rfind(kMarks);
    if (rows_key == std::string::npos || marks_key == std::string::npos || marks_key < rows_key) {
        write_diff_frame(members, text);
        return text;
    }
    const std::size_t rows_at = rows_key + kRows.size() - 1, marks_at = marks_key + kMarks.size() - 1;
    const LedgerMarksText marks(ledger);
    const std::size_t size = frame.size() + text.size() + marks.size(matches);
    std::string out;
    if (text.capacity() >= size) {
        out = std::move(text);
        out.insert(0, frame, 0, rows_at);
    } else {
        out.reserve(size);
        out.append(frame, 0, rows_at);
        out += text;
        std::string().swap(text);
    }
    out.append(frame, rows_at, marks_at - rows_at);
    marks.append(out, matches);
    out.append(frame, marks_at);
    return out;
}

Result<DiffResult> marked_review(const SalesforceEnv& env, const DbHandle& db, const ReviewedFile& what,
                                 DiffRows& file) {
    std::vector<DiffRow> rows;
    Kept kept;
    kept.rows = &rows;
    CreateLedger ledger;
    std::vector<RowMatch> matches;
    QV_TRY_ASSIGN(DiffResult members, review(env, db, what, file, kept, ledger, matches));
    members.rows = std::move(rows);
    for (const RowMatch& m : matches)
        members.ledger_marks.push_back(ledger_mark(ledger, m));
    return members;
}

}  // namespace quorvel
