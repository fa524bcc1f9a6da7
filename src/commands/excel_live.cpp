// Commands of live sheets: the office's status with the saved live workbooks, showing a live sheet,
// reading one as an exported file, pulling a query into a new live workbook, the three-way review,
// taking Salesforce's values and the rebase after a push.
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/clock.h"
#include "excel_live/bridge_runner.h"
#include "excel_live/live_pull.h"
#include "excel_live/live_rebase.h"
#include "excel_live/live_review.h"
#include "excel_live/live_sheet.h"
#include "excel_live/live_status.h"
#include "excel_live/live_take.h"
#include "excel_live/quillet_dir.h"
#include "sync/sync_records.h"

namespace quorvel {

namespace {

ArgType diff_result_type() {
    return ArgType::record("DiffResult", [](const Json& value) {
        DiffResult ignored;
        return read_diff_result(value, ignored);
    });
}

ArgType sync_result_type() {
    return ArgType::record("SyncResult", [](const Json& value) {
        SyncResult ignored;
        return read_sync_result(value, ignored);
    });
}

LiveSheetEnv live_env(const CommandContext& ctx) {
    return LiveSheetEnv{env_for(ctx), default_bridge_call()};
}

Result<OrderedJson> pull(CommandContext& ctx) {
    LivePullEnv env{env_for(ctx), default_bridge_call(), [] { return ensure_quillet_dir(); }, {}};
    QV_TRY_ASSIGN(LivePullResult result, excel_live_pull(env, db_of(ctx), ctx.text("connectionId"),
                                                         ctx.text("soql"), ctx.optional_text("label")));
    return live_pull_result_to_json(result);
}

Result<OrderedJson> review(CommandContext& ctx) {
    QV_TRY_ASSIGN(DiffResult diff,
                  excel_live_diff(live_env(ctx), db_of(ctx), ctx.text("workbook"), ctx.text("sheet"),
                                  ctx.text("connectionId"), ctx.text("objectName")));
    return diff_result_to_json(diff);
}

Result<OrderedJson> take_salesforce(CommandContext& ctx) {
    QV_TRY_ASSIGN(TakeResult taken,
                  excel_live_take_salesforce(live_env(ctx), db_of(ctx), ctx.text("workbook"),
                                             ctx.text("sheet"), ctx.text("connectionId"),
                                             ctx.text("objectName"), ctx.boolean("includeConflicts")));
    return OrderedJson{{"cells", taken.cells}, {"records", taken.records}};
}

Result<OrderedJson> rebase(CommandContext& ctx) {
    DiffResult diff;
    if (auto refusal = read_diff_result(ctx.json("diff"), diff))
        return make_app_error_owned(codes::kValidation, std::move(*refusal));
    SyncResult result;
    if (auto refusal = read_sync_result(ctx.json("result"), result))
        return make_app_error_owned(codes::kValidation, std::move(*refusal));
    QV_TRY_ASSIGN(RebaseResult rebased, rebase_live_sheet(live_env(ctx), db_of(ctx), ctx.text("workbook"),
                                                          ctx.text("sheet"), diff, result));
    return rebase_result_to_json(rebased);
}

}  // namespace

void register_excel_live_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();

    registry.add({"excel_live_status", CommandMode::Async, {}, [](CommandContext&) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(LiveStatus status,
                                    excel_live_status(default_bridge_call(), ensure_quillet_dir()));
                      return live_status_to_json(status);
                  }});
    registry.add({"excel_live_show",
                  CommandMode::Async,
                  {arg("workbook", text), arg("sheet", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_STATUS(
                          excel_live_show(default_bridge_call(), ctx.text("workbook"), ctx.text("sheet")));
                      return OrderedJson();
                  }});
    registry.add({"excel_live_read",
                  CommandMode::Async,
                  {arg("workbook", text), arg("sheet", text), optional_arg("objectName", text),
                   optional_arg("connectionName", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(LiveSheet sheet,
                                    read_live_sheet(default_bridge_call(), ctx.text("workbook"),
                                                    ctx.text("sheet"), ctx.optional_text("objectName"),
                                                    ctx.optional_text("connectionName"), now_unix_seconds()));
                      return imported_file_to_json(sheet.file);
                  }});
    registry.add(
        {"excel_live_pull",
         CommandMode::Async,
         {state<DbHandle>("db"), arg("connectionId", text), arg("soql", text), optional_arg("label", text)},
         pull});
    registry.add({"excel_live_diff",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("workbook", text), arg("sheet", text),
                   arg("connectionId", text), arg("objectName", text)},
                  review});
    registry.add(
        {"excel_live_take_salesforce",
         CommandMode::Async,
         {state<DbHandle>("db"), arg("workbook", text), arg("sheet", text), arg("connectionId", text),
          arg("objectName", text), arg("includeConflicts", ArgType::boolean())},
         take_salesforce});
    registry.add({"excel_live_rebase",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("workbook", text), arg("sheet", text),
                   arg("diff", diff_result_type()), arg("result", sync_result_type())},
                  rebase});
}

}  // namespace quorvel
