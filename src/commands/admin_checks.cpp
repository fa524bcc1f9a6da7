// Commands of the org checks: data quality and referential gaps with their narrations, and the team's
// state of play (the user list, the per-owner pipeline figures and one owner's open deals).
#include "admin/data_quality.h"
#include "admin/referential_gaps.h"
#include "admin/team_play.h"
#include "commands/command_env.h"
#include "commands/families.h"
#include "inference/engine.h"

namespace quorvel {

namespace {

namespace jr = json_record;

// An argument read as the record `shape` describes; the call is refused before the body runs when it
// does not fit.
template <typename R>
ArgType result_type(const jr::Shape<R>& (*shape)()) {
    return ArgType::record(std::string(shape().name), [shape](const Json& value) {
        R ignored;
        return jr::read_record(value, shape(), ignored);
    });
}

template <typename R>
R read_result(const CommandContext& ctx, const jr::Shape<R>& shape) {
    R result;
    (void)jr::read_record(ctx.json("result"), shape, result);  // checked when the call was decoded
    return result;
}

Result<OrderedJson> narrate(const CommandContext& ctx, Narration narration) {
    QV_TRY_ASSIGN(std::string text,
                  run_narration(engine_model_source(ctx.state<AiState>()), std::move(narration)));
    return OrderedJson(std::move(text));
}

AdminOrg org_of(const CommandContext& ctx) {
    return connected_admin_org(env_for(ctx), db_of(ctx), ctx.text("connectionId"));
}

template <typename T, typename Write>
OrderedJson list_json(const std::vector<T>& items, Write write) {
    OrderedJson out = OrderedJson::array();
    for (const T& item : items)
        out.push_back(write(item));
    return out;
}

}  // namespace

void register_admin_check_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();

    registry.add({"analyse_data_quality",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto result, analyse_data_quality(org_of(ctx)));
                      return data_quality_result_to_json(result);
                  }});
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
                      return narrate(
                          ctx, referential_gaps_narration(read_result(ctx, referential_gaps_result_shape())));
                  }});

    registry.add(
        {"list_org_users",
         CommandMode::Async,
         {state<DbHandle>("db"), arg("connectionId", text), optional_arg("activeOnly", ArgType::boolean())},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             const bool active_only = ctx.json("activeOnly").is_null() || ctx.boolean("activeOnly");
             QV_TRY_ASSIGN(auto users, list_org_users(org_of(ctx), active_only));
             return list_json(users, org_user_to_json);
         }});
    registry.add({"team_state_of_play",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text), arg("ownerIds", ArgType::list(text))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto rows, team_state_of_play(org_of(ctx), ctx.text_list("ownerIds")));
                      return list_json(rows, team_member_state_to_json);
                  }});
    registry.add({"rep_open_opps",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text), arg("ownerId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto deals, rep_open_opps(org_of(ctx), ctx.text("ownerId")));
                      return list_json(deals, rep_opportunity_to_json);
                  }});
}

}  // namespace quorvel
