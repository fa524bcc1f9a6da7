// Commands of the org checks: data quality and referential gaps with their narrations, and the team's
// state of play (the user list, the per-owner pipeline figures and one owner's open deals).
#include "admin/data_quality.h"
#include "admin/referential_gaps.h"
#include "admin/team_play.h"
#include "commands/admin_command_args.h"
#include "commands/command_env.h"
#include "commands/families.h"
#include "inference/engine.h"

namespace quorvel {

namespace {

namespace jr = json_record;

using namespace admin_command_args;

// Registers two org audits with their narrations, and three commands that return lists about the
// team. The bodies that read the org all resolve it from the connection, make one call, and return
// either its error or its result as JSON. The narrations instead work from an audit result sent
// back by the caller. list_json gives the three list commands one common way to turn rows into an
// array.
template <typename T, typename Write>
OrderedJson list_json(const std::vector<T>& items, Write write) {
    // Starting from an array makes an empty list come out as [] and not as null.
    OrderedJson out = OrderedJson::array();
    for (const T& item : items)
        out.push_back(write(item));
    return out;
}

}  // namespace

// The bodies capture nothing and take what they need from the context at call time, so registering
// runs no query and the locals here may go out of scope.
void register_admin_check_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();

    // Takes no object or field: the connection is the only thing the caller chooses.
    registry.add({"analyse_data_quality",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto result, analyse_data_quality(org_of(ctx)));
                      return data_quality_result_to_json(result);
                  }});
    // The argument has the shape that analyse_data_quality answers with, so its output can be sent
    // back unchanged. One that does not fit is refused before the body runs.
    registry.add({"narrate_data_quality",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("result", result_type(data_quality_result_shape))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      return narrate(ctx,
                                     data_quality_narration(read_result(ctx, data_quality_result_shape())));
                  }});

    registry.add({"analyse_referential_gaps",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto result, analyse_referential_gaps(org_of(ctx)));
                      return referential_gaps_result_to_json(result);
                  }});
    registry.add({"narrate_referential_gaps",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("result", result_type(referential_gaps_result_shape))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      // The same shape function serves the declaration and this read; changing
                      // just one would let a misread result through, because read_result does not
                      // report failure.
                      return narrate(
                          ctx, referential_gaps_narration(read_result(ctx, referential_gaps_result_shape())));
                  }});

    registry.add(
        {"list_org_users",
         CommandMode::Async,
         {state<DbHandle>("db"), arg("connectionId", text), optional_arg("activeOnly", ArgType::boolean())},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             // Null counts as true, so inactive users are included only when the caller sends
             // false. The null test comes first so that boolean is not asked about a null value.
             const bool active_only = ctx.json("activeOnly").is_null() || ctx.boolean("activeOnly");
             QV_TRY_ASSIGN(auto users, list_org_users(org_of(ctx), active_only));
             return list_json(users, org_user_to_json);
         }});
    // The owners are required and have no default; the caller names the people, for instance from
    // the ids that list_org_users supplies.
    registry.add({"team_state_of_play",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text), arg("ownerIds", ArgType::list(text))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto rows, team_state_of_play(org_of(ctx), ctx.text_list("ownerIds")));
                      return list_json(rows, team_member_state_to_json);
                  }});
    // The single-owner counterpart of team_state_of_play: it takes one id as text and answers with
    // that owner's deals as an array.
    registry.add({"rep_open_opps",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text), arg("ownerId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto deals, rep_open_opps(org_of(ctx), ctx.text("ownerId")));
                      return list_json(deals, rep_opportunity_to_json);
                  }});
}

}  // namespace quorvel
