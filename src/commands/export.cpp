// Commands of exports: a query result to CSV or a workbook, the export history, and the multi-sheet
// workbook of a related-object view.
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/app_globals.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "core/json_arguments.h"
#include "export/export_history.h"
#include "export/export_path.h"
#include "export/query_export.h"
#include "export/workbook_export.h"
#include "salesforce/rest_api.h"
#include "salesforce/signed_in_org.h"

namespace quorvel {

namespace {

ObjectDescriber describer_for(const SalesforceEnv& env, const DbHandle& db,
                              const std::string& connection_id) {
    return [env, db, connection_id](const std::string& object_name) {
        return describe_sobject(env, db, connection_id, object_name);
    };
}

std::optional<std::string> check_workbook_request(const Json& value) {
    WorkbookRequest ignored;
    return read_workbook_request(value, ignored);
}

// The rows travel as they are: any element is accepted, and those that are not objects write no values.
ArgType export_record_list() {
    ArgType any_record = ArgType::record("record", [](const Json&) { return std::optional<std::string>(); });
    return ArgType::list(any_record, "list of records (objects)");
}

}  // namespace

void register_export_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();
    const ArgType path = ArgType::path();
    const ArgType text_list = ArgType::list(ArgType::text());

    registry.add(
        {"export_query_results",
         CommandMode::Async,
         {state<DbHandle>("db"), arg("connectionId", text), arg("connectionName", text),
          optional_arg("objectName", text), optional_arg("queryId", text), arg("soql", text),
          streamed_arg("records", export_record_list()), arg("columns", text_list), arg("filePath", path),
          arg("format", text), optional_arg("actionColumns", text_list),
          optional_arg(kReplaceArgument, ArgType::boolean())},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             QueryExportRequest request;
             request.connection_id = ctx.text("connectionId");
             request.connection_name = ctx.text("connectionName");
             request.object_name = ctx.optional_text("objectName");
             request.query_id = ctx.optional_text("queryId");
             request.soql = ctx.text("soql");
             request.columns = ctx.text_list("columns");
             QV_TRY_ASSIGN(request.file_path, resolve_export_path(ctx.text("filePath"), DOCUMENTS_DIR.get()));
             request.format = ctx.text("format");
             if (!ctx.json("actionColumns").is_null())
                 request.action_columns = ctx.text_list("actionColumns");
             request.when_exists = when_exists_of(ctx);
             const DbHandle& db = db_of(ctx);
             // Checked before anything is written: a file for a connection that is gone would have no
             // history row.
             QV_TRY_STATUS(check_export_connection(db, request.connection_id));
             // The file keeps its org, so that it is later written back to that org and no other; an org
             // that cannot say leaves the file as files were before.
             if (auto org = fetch_signed_in_org_id(env_for(ctx), db, request.connection_id); org.ok())
                 request.org_id = std::move(*org);
             const ObjectDescriber describe = describer_for(env_for(ctx), db, request.connection_id);
             if (const ArgumentsDocument* document = ctx.document("records")) {
                 if (StreamedRecords* streamed = document->streamed()) {
                     QV_TRY_ASSIGN(auto entry,
                                   export_query_results(db, describe, request, *streamed, now_unix_seconds));
                     return export_history_entry_to_json(entry);
                 }
                 simdjson::dom::array records = document->member("records")->get_array().value_unsafe();
                 QV_TRY_ASSIGN(auto entry,
                               export_query_results(db, describe, request, records, now_unix_seconds));
                 return export_history_entry_to_json(entry);
             }
             QV_TRY_ASSIGN(auto entry, export_query_results(db, describe, request, ctx.json("records"),
                                                            now_unix_seconds));
             return export_history_entry_to_json(entry);
         }});
    registry.add({"list_export_history",
                  CommandMode::Async,
                  {state<DbHandle>("db"), optional_arg("limit", ArgType::integer())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      std::optional<std::int64_t> limit;
                      if (!ctx.json("limit").is_null()) limit = ctx.integer("limit");
                      QV_TRY_ASSIGN(auto rows, list_export_history(db_of(ctx), limit));
                      OrderedJson out = OrderedJson::array();
                      for (const auto& row : rows)
                          out.push_back(export_history_entry_to_json(row));
                      return out;
                  }});
    registry.add(
        {"export_workbook",
         CommandMode::Async,
         {state<DbHandle>("db"), arg("request", ArgType::record("WorkbookRequest", check_workbook_request)),
          optional_arg(kReplaceArgument, ArgType::boolean())},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             WorkbookRequest request;
             if (auto failure = read_workbook_request(ctx.json("request"), request))
                 return make_app_error_owned(codes::kValidation, std::move(*failure));
             QV_TRY_ASSIGN(request.file_path, resolve_export_path(request.file_path, DOCUMENTS_DIR.get()));
             const DbHandle& db = db_of(ctx);
             const SalesforceEnv env = env_for(ctx);
             const std::string connection_id = request.connection_id;
             QV_TRY_STATUS(check_export_connection(db, connection_id));
             ViewExpander expand = [&](const ViewDefinition& view) {
                 return expand_view(env, db, connection_id, view, kWorkbookMaxAnchors, kWorkbookMaxRows);
             };
             ExportHistoryEntry row;
             row.connection_id = connection_id;
             row.file_path = request.file_path;
             row.format = "xlsx";
             OwedExportRow owed(std::move(row), now_unix_seconds);
             QV_TRY_ASSIGN(std::uint64_t total,
                           export_workbook(expand, describer_for(env, db, connection_id), request,
                                           now_unix_seconds, when_exists_of(ctx), owed.before_placing()));
             owed.record(db);
             return OrderedJson(total);
         }});
}

}  // namespace quorvel
