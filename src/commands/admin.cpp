// Commands of the org audits: stale records, inactive owners and picklist hygiene, each with the
// narration that explains its result.
#include "admin/inactive_owners.h"
#include "admin/picklist_hygiene.h"
#include "admin/stale_records.h"
#include "commands/admin_command_args.h"
#include "commands/command_env.h"
#include "commands/families.h"
#include "inference/engine.h"

namespace quorvel {

namespace {

namespace jr = json_record;

using namespace admin_command_args;

// Registers three org audits, each as a pair of commands. The analyse command queries the org
// behind the connection and returns its result as JSON; the narrate command takes such a result
// back as an argument and has the model explain it. The pair shares no state here, so the caller
// carries the result from one to the other. Where an audit covers a list of objects, objects_or
// supplies the default list.
std::vector<std::string> objects_or(const CommandContext& ctx, std::vector<std::string> defaults) {
    // Only null brings the defaults. A list that was sent is passed on as it is, even when empty.
    if (ctx.json("objects").is_null()) return defaults;
    return ctx.text_list("objects");
}

}  // namespace

// The names read from the context in each body must match those declared in its argument list, as
// the two are tied by text alone.
void register_admin_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();
    const ArgType text_list = ArgType::list(ArgType::text());

    registry.add(
        {"analyse_stale_records",
         CommandMode::Async,
         {state<DbHandle>("db"), arg("connectionId", text), optional_arg("inactiveDays", ArgType::u32()),
          optional_arg("objects", text_list)},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             // Null selects the default, while a 0 that was sent stays 0. The argument is declared
             // as u32, which is what lets the wider value be narrowed here.
             const std::uint32_t days = ctx.json("inactiveDays").is_null()
                                            ? kDefaultInactiveDays
                                            : static_cast<std::uint32_t>(ctx.unsigned_int("inactiveDays"));
             // The current day is fixed once here and handed to the audit together with the limit
             // in days.
             QV_TRY_ASSIGN(auto result, analyse_stale_records(org_of(ctx), utc_today(), days,
                                                              objects_or(ctx, default_stale_objects())));
             return stale_records_to_json(result);
         }});
    // Declares the AI state instead of the database: narrate gets its model from that state, and
    // the figures come from the argument.
    registry.add({"narrate_stale_records",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("result", result_type(stale_records_shape))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      // read_result drops the outcome of its read, so the shape used here has to
                      // be the one declared for the argument, where a misfit is refused. It also
                      // looks for the name "result", which the argument must keep.
                      return narrate(ctx, stale_records_narration(read_result(ctx, stale_records_shape())));
                  }});

    registry.add({"analyse_inactive_owners",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text), optional_arg("objects", text_list)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto result,
                                    analyse_inactive_owners(
                                        org_of(ctx), objects_or(ctx, default_inactive_owner_objects())));
                      return inactive_owners_to_json(result);
                  }});
    registry.add({"narrate_inactive_owners",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("result", result_type(inactive_owners_shape))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      return narrate(ctx,
                                     inactive_owners_narration(read_result(ctx, inactive_owners_shape())));
                  }});

    // Works on one named object, so objectName is required and no default list applies.
    registry.add({"analyse_picklist_hygiene",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text), arg("objectName", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto result,
                                    analyse_picklist_hygiene(org_of(ctx), ctx.text("objectName")));
                      return picklist_hygiene_to_json(result);
                  }});
    registry.add({"narrate_picklist_hygiene",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("result", result_type(picklist_hygiene_shape))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      return narrate(ctx,
                                     picklist_hygiene_narration(read_result(ctx, picklist_hygiene_shape())));
                  }});
}

}  // namespace quorvel
