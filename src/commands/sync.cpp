// Commands of the sync family: reading an edited export back for the preview, comparing it with the
// org, pushing the reviewed rows and listing the pushes.
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "import/csv_reader.h"
#include "import/dates.h"
#include "import/import_columns.h"
#include "import/imported_file.h"
#include "salesforce/client.h"
#include "salesforce/signed_in_org.h"
#include "sync/diff_engine.h"
#include "sync/diff_rows.h"
#include "sync/ledger_marks.h"
#include "sync/lost_settling.h"
#include "sync/marked_review.h"
#include "sync/push_ledger.h"
#include "sync/set_aside_marks.h"
#include "sync/sync_history.h"
#include "sync/sync_push.h"
#include "sync/sync_records.h"
#include "sync/unconfirmed_writes.h"

#include <algorithm>
#include <memory>
#include <set>

namespace quorvel {

namespace {

// A CSV without even a header line is refused when it is chosen, as an empty workbook is, rather than
// read back as a file of nothing that only the comparison turns down. Any other fault is the read's to
// tell.
Status refuse_empty_csv(const std::string& file_path) {
    auto workbook = check_export_path(file_path);
    if (!workbook.ok() || *workbook) return ok_status();
    auto reader = CsvReader::open(std::filesystem::path(file_path));
    if (!reader.ok()) return ok_status();
    std::vector<std::string> header;
    auto has_header = (*reader)->next_record(header);
    if (has_header.ok() && !*has_header) return make_app_error(codes::kValidation, "File is empty");
    return ok_status();
}

ArgType date_locale_type() {
    return ArgType::record("DateLocale", [](const Json& value) { return check_date_locale(value); });
}

// What a review compares: the edited file's rows, the connection and the object.
struct DiffRequest {
    std::unique_ptr<DiffRows> file;
    ReviewedFile what;
};

// The file first, so a path that cannot be read is reported before anything else; then the connection
// and the object, the given object name winning over the one the file's metadata names.
Result<DiffRequest> read_diff_request(CommandContext& ctx) {
    DateLocale locale = read_date_locale(ctx.json("dateLocale")).value_or(DateLocale::Iso);
    QV_TRY_ASSIGN(std::unique_ptr<DiffRows> file, read_diff_rows(ctx.text("filePath"), locale));
    std::optional<std::string> connection_id = ctx.optional_text("connectionId");
    if (!connection_id) return make_app_error(codes::kValidation, "No connection specified for sync");
    std::optional<std::string> object_name = ctx.optional_text("objectName");
    if (!object_name && file->metadata()) object_name = file->metadata()->object_name;
    if (!object_name || object_name->empty())
        return make_app_error(codes::kValidation, "No object specified for sync - file metadata is missing");
    return DiffRequest{std::move(file),
                       {std::move(*connection_id), std::move(*object_name), ctx.text("filePath"), locale}};
}

// Lost answers of earlier pushes that time has settled, looked at again before the review uses them.
void look_again_at_due_pushes(CommandContext& ctx, const LookScope& scope) {
    const SalesforceEnv env = env_for(ctx);
    const DbHandle db = db_of(ctx);
    look_again_when_due(
        [&](const std::string& connection_id) { return lost_write_org(env, db, connection_id); }, db, scope,
        env.now ? env.now() : now_unix_seconds(), env.diagnostics);
}

// The creates earlier pushes of the request's file sent, once those whose time has come are looked at;
// only the set-aside marks need them, so none are read for a file none of whose rows were set aside
// (after a push of every row of a large file, reading them all cost as much as the review).
Result<std::vector<EarlierCreate>> earlier_creates(CommandContext& ctx, const DiffRequest& request) {
    const ReviewedFile& what = request.what;
    look_again_at_due_pushes(ctx, {what.connection_id, what.object_name, what.file_path});
    QV_TRY_ASSIGN(bool set_aside, any_earlier_create_of_file(db_of(ctx), what.connection_id, what.object_name,
                                                             what.file_path, kSetAsideCode));
    if (!set_aside) return std::vector<EarlierCreate>{};
    return earlier_creates_of_file(db_of(ctx), what.connection_id, what.object_name, what.file_path);
}

// The review as a record, with the set-aside marks beside the ledger's.
Result<DiffResult> reviewed_with_marks(CommandContext& ctx, DiffRequest& request,
                                       const std::vector<EarlierCreate>& earlier) {
    QV_TRY_ASSIGN(DiffResult diff, marked_review(env_for(ctx), db_of(ctx), request.what, *request.file));
    QV_TRY_STATUS(add_set_aside_marks(db_of(ctx), earlier, diff));
    return diff;
}

// The review with what the ledger knows of its new rows (an earlier push that created or may have created
// them, from this file or any other).
Result<OrderedJson> compute_sync_diff(CommandContext& ctx) {
    QV_TRY_ASSIGN(DiffRequest request, read_diff_request(ctx));
    QV_TRY_ASSIGN(std::vector<EarlierCreate> earlier, earlier_creates(ctx, request));
    QV_TRY_ASSIGN(DiffResult diff, reviewed_with_marks(ctx, request, earlier));
    return diff_result_to_json(diff);
}

// The same answer written as the rows are compared: a review is mostly unchanged rows, and holding
// every row until the end cost more than writing it.
Result<std::string> compute_sync_diff_text(CommandContext& ctx) {
    QV_TRY_ASSIGN(DiffRequest request, read_diff_request(ctx));
    QV_TRY_ASSIGN(std::vector<EarlierCreate> earlier, earlier_creates(ctx, request));
    if (!earlier.empty()) {
        QV_TRY_ASSIGN(DiffResult diff, reviewed_with_marks(ctx, request, earlier));
        return write_diff_result(diff);
    }
    return write_marked_review(env_for(ctx), db_of(ctx), request.what, *request.file);
}

ArgType diff_result_type() {
    return ArgType::record("DiffResult", [](const Json& value) {
        DiffResult ignored;
        return read_diff_result(value, ignored);
    });
}

Result<OrderedJson> execute_sync(CommandContext& ctx) {
    DiffResult diff;
    if (auto refusal = read_diff_result(ctx.json("diff"), diff))
        return make_app_error_owned(codes::kValidation, std::move(*refusal));
    std::optional<std::set<std::uint64_t>> selection;
    if (const Json& numbers = ctx.json("selectedRowNumbers"); !numbers.is_null()) {
        selection.emplace();
        for (const Json& number : numbers)
            selection->insert(number.get<std::uint64_t>());
    }
    QV_TRY_ASSIGN(SyncResult result,
                  run_sync_push(env_for(ctx), db_of(ctx), std::move(diff),
                                ctx.optional_text("sourceFilePath"), std::move(selection)));
    return sync_result_to_json(result);
}

// What the last look at a run's lost answers found, as History shows it.
OrderedJson look_json(const RunLook& look) {
    OrderedJson out = OrderedJson::object();
    out["looked_at"] = look.looked_at;
    out["made"] = look.made;
    out["not_made"] = look.not_made;
    out["not_confirmed"] = look.not_confirmed;
    out["error"] = look.error ? OrderedJson(*look.error) : OrderedJson();
    return out;
}

Result<OrderedJson> list_sync_history_command(CommandContext& ctx) {
    std::optional<std::int64_t> limit;
    if (!ctx.json("limit").is_null()) limit = ctx.integer("limit");
    look_again_at_due_pushes(ctx, {});
    QV_TRY_ASSIGN(auto entries, list_sync_history(db_of(ctx), limit));
    QV_TRY_ASSIGN(auto looks, run_looks(db_of(ctx)));
    OrderedJson out = OrderedJson::array();
    for (const SyncHistoryEntry& entry : entries) {
        OrderedJson json = sync_history_entry_to_json(entry);
        auto look = looks.find(entry.id);
        json["last_look"] = look == looks.end() ? OrderedJson() : look_json(look->second);
        out.push_back(std::move(json));
    }
    return out;
}

Result<OrderedJson> settle_counts_json(const SettleCounts& counts) {
    OrderedJson out = OrderedJson::object();
    out["made"] = counts.made;
    out["not_made"] = counts.not_made;
    out["not_confirmed"] = counts.not_confirmed;
    out["set_aside"] = counts.set_aside;
    return out;
}

Result<OrderedJson> list_unsettled_syncs(CommandContext& ctx) {
    QV_TRY_ASSIGN(std::vector<UnsettledRun> runs,
                  unsettled_runs(db_of(ctx), ctx.optional_text("connectionId")));
    OrderedJson out = OrderedJson::array();
    for (const UnsettledRun& run : runs)
        out.push_back({{"sync_id", run.sync_id}, {"not_confirmed", run.not_confirmed}});
    return out;
}

// The connection a run wrote to, for asking its org again.
Result<std::string> connection_of_run(const DbHandle& db, const std::string& sync_id) {
    QV_TRY_ASSIGN(SyncHistoryEntry run, find_sync_run(db, sync_id));
    if (!run.connection_id)
        return make_app_error(codes::kValidation, "The connection of this push no longer exists");
    return *run.connection_id;
}

Result<OrderedJson> recheck_sync(CommandContext& ctx) {
    const std::string sync_id = ctx.text("syncId");
    QV_TRY_ASSIGN(std::string connection_id, connection_of_run(db_of(ctx), sync_id));
    const SalesforceEnv env = env_for(ctx);
    QV_TRY_ASSIGN(SettleCounts counts, recheck_sync_run(lost_write_org(env, db_of(ctx), connection_id),
                                                        db_of(ctx), sync_id, env.now(), env.diagnostics));
    return settle_counts_json(counts);
}

Result<OrderedJson> set_aside_sync(CommandContext& ctx) {
    const SalesforceEnv env = env_for(ctx);
    QV_TRY_ASSIGN(SettleCounts counts, set_aside_sync_run(db_of(ctx), ctx.text("syncId"),
                                                          env.now ? env.now() : now_unix_seconds()));
    return settle_counts_json(counts);
}

}  // namespace

void register_sync_commands(CommandRegistry& registry) {
    registry.add({"read_import_file",
                  CommandMode::Async,
                  {arg("filePath", ArgType::path()), optional_arg("dateLocale", date_locale_type())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      DateLocale locale = read_date_locale(ctx.json("dateLocale")).value_or(DateLocale::Iso);
                      QV_TRY_STATUS(refuse_empty_csv(ctx.text("filePath")));
                      QV_TRY_ASSIGN(ImportedFile file, read_export_file(ctx.text("filePath"), locale));
                      return imported_file_to_json(file);
                  },
                  [](CommandContext& ctx) -> Result<std::string> {
                      DateLocale locale = read_date_locale(ctx.json("dateLocale")).value_or(DateLocale::Iso);
                      QV_TRY_STATUS(refuse_empty_csv(ctx.text("filePath")));
                      return read_export_file_text(ctx.text("filePath"), locale);
                  }});
    registry.add({"compute_sync_diff",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("filePath", ArgType::path()),
                   optional_arg("connectionId", ArgType::text()), optional_arg("objectName", ArgType::text()),
                   optional_arg("dateLocale", date_locale_type())},
                  compute_sync_diff,
                  compute_sync_diff_text});
    registry.add({"execute_sync",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("diff", diff_result_type()),
                   optional_arg("sourceFilePath", ArgType::text()),
                   optional_arg("selectedRowNumbers", ArgType::list(ArgType::unsigned_int()))},
                  execute_sync});
    registry.add({"list_sync_history",
                  CommandMode::Async,
                  {state<DbHandle>("db"), optional_arg("limit", ArgType::integer())},
                  list_sync_history_command});
    registry.add({"connection_org_id",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(std::string org, fetch_signed_in_org_id(env_for(ctx), db_of(ctx),
                                                                            ctx.text("connectionId")));
                      OrderedJson out = OrderedJson::object();
                      out["org_id"] = org;
                      return out;
                  }});
    registry.add({"list_unsettled_syncs",
                  CommandMode::Async,
                  {state<DbHandle>("db"), optional_arg("connectionId", ArgType::text())},
                  list_unsettled_syncs});
    registry.add({"recheck_sync",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("syncId", ArgType::text())},
                  recheck_sync});
    registry.add({"set_aside_sync",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("syncId", ArgType::text())},
                  set_aside_sync});
}

}  // namespace quorvel
