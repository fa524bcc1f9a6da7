// Commands of live sheets: the office's status with the saved live workbooks, showing a live sheet,
// reading one as an exported file, pulling a query into a new live workbook, the three-way review,
// taking Salesforce's values, the rebase after a push, and the sheet assistant's questions and edits.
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
#include "excel_live/sheet_assistant.h"
#include "excel_live/sheet_edit.h"
#include "inference/chat_loader.h"
#include "inference/model_paths.h"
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
    return LiveSheetEnv{env_for(ctx), default_bridge_call(), default_bridge_text_call()};
}

Result<OrderedJson> pull(CommandContext& ctx) {
    auto stopped = [dropped = ctx.dropped_flag()] { return dropped && dropped->load(); };
    LivePullEnv env{env_for(ctx), default_bridge_call(stopped), [] { return ensure_quillet_dir(); }, {}};
    if (ctx.app().events)
        env.progress = [app = ctx.app()](std::uint64_t done, std::uint64_t total) {
            (void)emit_json_event(app, kPullProgressEvent, OrderedJson{{"done", done}, {"total", total}});
        };
    env.stopped = stopped;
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

ArgType prior_turn_type() {
    return ArgType::record("PriorTurn", [](const Json& value) {
        PriorTurn ignored;
        return read_prior_turn(value, ignored);
    });
}

ArgType proposed_cell_type() {
    return ArgType::record("ProposedCell", [](const Json& value) {
        ProposedCell ignored;
        return read_proposed_cell(value, ignored);
    });
}

SheetAssistantEnv assistant_env(const CommandContext& ctx) {
    std::shared_ptr<AiState> ai = ctx.state<AiState>();
    return SheetAssistantEnv{default_bridge_call(),
                             [ai] { return restore_active_model(*ai, models_dir()); },
                             engine_model_source(ai),
                             bridge_settings_from_env().temp_dir,
                             {}};
}

Result<OrderedJson> ask(CommandContext& ctx) {
    std::vector<PriorTurn> history;
    for (const Json& value : ctx.json("history")) {
        PriorTurn turn;
        (void)read_prior_turn(value, turn);  // checked when the call was decoded
        history.push_back(std::move(turn));
    }
    QV_TRY_ASSIGN(DataAnswer answer,
                  excel_live_ask(assistant_env(ctx), ctx.text("workbook"), ctx.text("sheet"),
                                 ctx.text("question"), std::move(history)));
    return data_answer_to_json(answer);
}

Result<OrderedJson> propose_edit(CommandContext& ctx) {
    QV_TRY_ASSIGN(EditProposal proposal, excel_live_propose_edit(assistant_env(ctx), ctx.text("workbook"),
                                                                 ctx.text("sheet"), ctx.text("instruction")));
    return edit_proposal_to_json(proposal);
}

Result<OrderedJson> apply_edit(CommandContext& ctx) {
    std::vector<ProposedCell> cells;
    for (const Json& value : ctx.json("cells")) {
        ProposedCell cell;
        (void)read_proposed_cell(value, cell);  // checked when the call was decoded
        cells.push_back(std::move(cell));
    }
    QV_TRY_ASSIGN(ApplyEditResult result, excel_live_apply_edit(default_bridge_call(), ctx.text("workbook"),
                                                                ctx.text("sheet"), cells));
    return OrderedJson{{"written", result.written}, {"skipped", result.skipped}};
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
    registry.add({"excel_live_ask",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("workbook", text), arg("sheet", text), arg("question", text),
                   arg("history", ArgType::list(prior_turn_type()))},
                  ask});
    registry.add(
        {"excel_live_propose_edit",
         CommandMode::Async,
         {state<AiState>("state"), arg("workbook", text), arg("sheet", text), arg("instruction", text)},
         propose_edit});
    registry.add(
        {"excel_live_apply_edit",
         CommandMode::Async,
         {arg("workbook", text), arg("sheet", text), arg("cells", ArgType::list(proposed_cell_type()))},
         apply_edit});
}

}  // namespace quorvel
