// The statements of enrichment_proposals and the apply of proposed values.
#include "enrichment/proposals.h"

#include "core/sql_rows.h"
#include "enrichment/candidates.h"
#include "salesforce/records_json.h"
#include "salesforce/rest_api.h"

namespace quorvel {

namespace {

const sql_rows::Columns<EnrichmentProposal>& proposal_columns() {
    using sql_rows::column;
    static const sql_rows::Columns<EnrichmentProposal> columns{
        column("id", &EnrichmentProposal::id),
        column("record_id", &EnrichmentProposal::record_id),
        column("record_name", &EnrichmentProposal::record_name),
        column("current_value", &EnrichmentProposal::current_value),
        column("proposed_value", &EnrichmentProposal::proposed_value),
        column("source_url", &EnrichmentProposal::source_url),
        column("snippet", &EnrichmentProposal::snippet),
        column("outcome", &EnrichmentProposal::outcome),
        column("created_at", &EnrichmentProposal::created_at),
    };
    return columns;
}

struct ChosenProposal {
    std::string id;
    std::string record_id;
    std::string proposed_value;
};

Result<std::vector<ChosenProposal>> chosen_proposals(const DbHandle& db, const std::string& connection_id,
                                                     const std::string& object_name,
                                                     const std::string& target_field,
                                                     const std::vector<std::string>& proposal_ids) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::vector<ChosenProposal> chosen;
    for (const std::string& id : proposal_ids) {
        std::optional<AppError> failure;
        QV_TRY_STATUS(db_query(
            guard,
            "SELECT record_id, proposed_value FROM enrichment_proposals WHERE id=?1 AND connection_id=?2 "
            "AND object_name=?3 AND target_field=?4 AND outcome='proposed' AND status='pending'",
            {id, connection_id, object_name, target_field}, [&](Statement& row) {
                auto record_id = sql_rows::text(row, 0);
                auto value = sql_rows::optional_text(row, 1);
                if (!record_id.ok() || !value.ok()) {
                    failure = record_id.ok() ? value.error() : record_id.error();
                    return false;
                }
                // A proposal always carries its value; a row without one has nothing to write.
                if (value.value()) chosen.push_back({id, record_id.value(), *value.value()});
                return false;
            }));
        if (failure) return std::move(*failure);
    }
    return chosen;
}

}  // namespace

json_record::Json enrichment_proposal_to_json(const EnrichmentProposal& proposal) {
    return proposal_columns().write_json(proposal);
}

Status store_enrichment_row(sqlite3* db, const EnrichmentRow& row) {
    QV_TRY_STATUS(db_execute(
        db,
        "INSERT INTO enrichment_proposals (id, connection_id, object_name, target_field, record_id, "
        "record_name, current_value, proposed_value, source_url, snippet, outcome, status, created_at) "
        "VALUES "
        "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,'pending',?12)",
        {row.id, row.connection_id, row.object_name, row.target_field, row.record_id, row.record_name,
         sql_text_or_null(row.current_value), sql_text_or_null(row.proposed_value), row.source_url,
         sql_text_or_null(row.snippet), row.outcome, row.created_at}));
    return ok_status();
}

Status delete_pending_enrichment_rows(sqlite3* db, const std::string& connection_id,
                                      const std::string& object_name, const std::string& target_field) {
    QV_TRY_STATUS(db_execute(db,
                             "DELETE FROM enrichment_proposals WHERE connection_id=?1 AND object_name=?2 AND "
                             "target_field=?3 AND status='pending'",
                             {connection_id, object_name, target_field}));
    return ok_status();
}

Result<std::vector<EnrichmentProposal>> list_enrichment_proposals(sqlite3* db,
                                                                  const std::string& connection_id,
                                                                  const std::string& object_name,
                                                                  const std::string& target_field) {
    return proposal_columns().select(
        db,
        "FROM enrichment_proposals WHERE connection_id=?1 AND object_name=?2 AND target_field=?3 AND "
        "outcome='proposed' AND status='pending' ORDER BY record_name",
        {connection_id, object_name, target_field});
}

Result<std::vector<EnrichmentProposal>> list_enrichment_results(sqlite3* db, const std::string& connection_id,
                                                                const std::string& object_name,
                                                                const std::string& target_field) {
    return proposal_columns().select(
        db,
        "FROM enrichment_proposals WHERE connection_id=?1 AND object_name=?2 AND target_field=?3 ORDER BY "
        "outcome, record_name",
        {connection_id, object_name, target_field});
}

Status reject_enrichment_proposals(sqlite3* db, const std::vector<std::string>& proposal_ids) {
    for (const std::string& id : proposal_ids)
        QV_TRY_STATUS(db_execute(
            db, "UPDATE enrichment_proposals SET status='rejected' WHERE id=?1 AND status='pending'", {id}));
    return ok_status();
}

nlohmann::ordered_json enrichment_apply_to_json(const EnrichmentApply& applied) {
    nlohmann::ordered_json out = nlohmann::ordered_json::parse(write_summary_to_json(applied));
    out["not_written"] = applied.not_written;
    out["stopped"] = applied.stopped ? app_error_to_json(*applied.stopped) : nlohmann::ordered_json(nullptr);
    return out;
}

Result<EnrichmentApply> apply_enrichment(const SalesforceEnv& env, const DbHandle& db,
                                         const std::string& connection_id, const std::string& object_name,
                                         const std::string& target_field,
                                         const std::vector<std::string>& proposal_ids) {
    EnrichmentApply summary;
    if (proposal_ids.empty()) return summary;
    EnrichmentScope names{connection_id, object_name, "Id", target_field, ""};
    QV_TRY_STATUS(check_enrichment_scope(names));
    QV_TRY_ASSIGN(auto chosen, chosen_proposals(db, connection_id, object_name, target_field, proposal_ids));
    if (chosen.empty()) return summary;

    std::vector<RecordJson> records;
    records.reserve(chosen.size());
    for (const ChosenProposal& proposal : chosen)
        records.push_back({{"Id", proposal.record_id}, {target_field, proposal.proposed_value}});
    CompositeWriteOutcome written =
        composite_write(env, db, connection_id, object_name, std::move(records), true);
    // Nothing was answered: nothing was written, and the failure is the answer.
    if (!written.ok() && written.results.empty()) return std::move(*written.error);

    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    // Results of the chunks Salesforce took are marked even when a later chunk failed; with a failure,
    // records beyond the results were not written and stay pending without being counted.
    const size_t known = written.ok() ? chosen.size() : std::min(chosen.size(), written.results.size());
    for (size_t i = 0; i < known; ++i) {
        const CompositeRecordResult* result = i < written.results.size() ? &written.results[i] : nullptr;
        if (result && result->success) {
            QV_TRY_STATUS(db_execute(guard, "UPDATE enrichment_proposals SET status='applied' WHERE id=?1",
                                     {chosen[i].id}));
            ++summary.succeeded;
            continue;
        }
        ++summary.failed;
        if (summary.errors.size() < 5) {
            summary.errors.push_back(result && !result->errors.empty() ? result->errors.front().message
                                                                       : "Unknown error");
        }
    }
    if (!written.ok()) {
        summary.not_written = chosen.size() - known;
        summary.stopped = std::move(*written.error);
    }
    return summary;
}

}  // namespace quorvel
