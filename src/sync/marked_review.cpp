// The review in two passes: every row compared as the file holds it, its new rows' keys gathered; then
// only the edited rows an earlier push of the file created, compared again as rows of their records.
#include "sync/marked_review.h"

#include "core/ascii_case.h"
#include "core/sqlite.h"
#include "sync/diff_engine.h"
#include "sync/ledger_marks.h"
#include "sync/record_id.h"
#include "sync/values_key.h"

#include <algorithm>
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
    bool decimal_comma() const override { return inner_.decimal_comma(); }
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
    // Of the rows that may be compared again: where each is (its text's span, or its index).
    std::unordered_map<std::uint64_t, std::pair<std::size_t, std::size_t>> spans;
    std::unordered_map<std::uint64_t, Counted> first;  // what their first comparison counted
};

// The file's column that the comparison takes the Id from, when it is named Id.
std::optional<std::string> id_column_of(const DiffRows& file) {
    for (const std::string& column : file.columns())
        if (ascii_iequals(column, "Id")) return column;
    return std::nullopt;
}

Result<nlohmann::json> values_sent_of(const DbHandle& db, const std::string& result_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::string text;
    QV_TRY_STATUS(db_query(guard, "SELECT values_sent FROM sync_record_results WHERE id = ?1", {result_id},
                           [&](Statement& row) { text = row.column_text(0); }));
    return nlohmann::json::parse(text, nullptr, false);
}

// The edited rows that an earlier push of the file made, compared as rows of their records with what
// that push sent as the base; each replaces the row's first comparison unless it cannot be compared so
// (the record is gone, the row names another record), when the row stays new and marked.
Status compare_edited_created(const SalesforceEnv& env, const DbHandle& db, const ReviewedFile& what,
                              const std::vector<RowMark>& marks, DiffResult& members, Kept& kept) {
    std::map<std::size_t, nlohmann::json> ids;
    BaseSnapshot base;
    for (const RowMark& m : marks) {
        if (!m.mark.changed_since || m.mark.kind != "created" || !m.mark.record_id) continue;
        if (!kept.spans.count(m.mark.row_number)) continue;
        QV_TRY_ASSIGN(nlohmann::json sent, values_sent_of(db, m.result_id));
        if (!sent.is_object()) continue;
        const std::string id = to_case_safe_id(*m.mark.record_id);
        ids.emplace(static_cast<std::size_t>(m.mark.row_number - 2), id);
        base.emplace(id, std::move(sent));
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
        auto span = kept.spans.find(row.row_number);
        if (span == kept.spans.end()) continue;
        count(members, kept.first.at(row.row_number), -1);
        count(members, counted(row), +1);
        if (kept.rows) {
            (*kept.rows)[span->second.first] = std::move(row);
        } else {
            std::string text;
            append_diff_row(text, row);
            replaced.push_back({span->second, std::move(text)});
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

Result<DiffResult> review(const SalesforceEnv& env, const DbHandle& db, const ReviewedFile& what,
                          DiffRows& file, Kept& kept) {
    std::vector<LedgerCreate> creates;
    std::string newest;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_ASSIGN(creates, ledger_creates(guard, what.connection_id, what.object_name));
        QV_TRY_ASSIGN(newest,
                      newest_push_of_file(guard, what.connection_id, what.object_name, what.file_path));
    }
    MarkScope scope{what.file_path, std::nullopt};
    if (file.metadata() && file.metadata()->exported_at > 0) scope.exported_at = file.metadata()->exported_at;
    // The row numbers an earlier push of this file created: only those rows can be compared again.
    std::unordered_set<std::uint64_t> own_rows;
    for (const LedgerCreate& c : creates)
        if (c.made && c.source_file_path == scope.source_file_path &&
            (!scope.exported_at || c.started_at >= *scope.exported_at))
            own_rows.insert(c.row_number);

    std::vector<MarkableRow> markable;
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
        if (row.status == RowStatus::New && !creates.empty()) {
            markable.push_back({row.row_number, values_key(row.new_values)});
            if (own_rows.count(row.row_number)) {
                kept.spans[row.row_number] =
                    kept.text ? std::pair{from, kept.text->size() - from} : std::pair{index, std::size_t{0}};
                kept.first.emplace(row.row_number, counted(row));
            }
        }
        ++index;
    };
    QV_TRY_ASSIGN(DiffResult members, diff_against_salesforce_each(env, db, what.connection_id,
                                                                   what.object_name, file, nullptr, each));
    std::vector<RowMark> marks = match_ledger_marks(markable, creates, scope);
    QV_TRY_STATUS(compare_edited_created(env, db, what, marks, members, kept));
    for (RowMark& m : marks)
        members.ledger_marks.push_back(std::move(m.mark));
    members.reviewed_after_push = std::move(newest);
    return members;
}

}  // namespace

Result<std::string> write_marked_review(const SalesforceEnv& env, const DbHandle& db,
                                        const ReviewedFile& what, DiffRows& file) {
    std::string text;
    text.reserve(4096 + file.size() * 256);
    Kept kept;
    kept.text = &text;
    QV_TRY_ASSIGN(DiffResult members, review(env, db, what, file, kept));
    write_diff_frame(members, text);
    return text;
}

Result<DiffResult> marked_review(const SalesforceEnv& env, const DbHandle& db, const ReviewedFile& what,
                                 DiffRows& file) {
    std::vector<DiffRow> rows;
    Kept kept;
    kept.rows = &rows;
    QV_TRY_ASSIGN(DiffResult members, review(env, db, what, file, kept));
    members.rows = std::move(rows);
    return members;
}

}  // namespace quorvel
