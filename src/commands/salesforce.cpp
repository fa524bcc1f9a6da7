// Commands of the Salesforce client: the connection test and the org statistics.
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/db_handle.h"
#include "salesforce/client.h"
#include "salesforce/connection_test.h"
#include "salesforce/org_stats.h"
#include "salesforce/records_json.h"

namespace quorvel {

void register_salesforce_commands(CommandRegistry& registry) {
    registry.add({"get_org_stats",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      auto db = ctx.state<DbHandle>();
                      return org_stats_to_json(get_org_stats(env_for(ctx), *db, ctx.text("connectionId")));
                  }});
    registry.add({"test_connection",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      auto db = ctx.state<DbHandle>();
                      QV_TRY_ASSIGN(ConnectionTestResult result,
                                    test_connection(env_for(ctx), *db, ctx.text("connectionId")));
                      return connection_test_result_to_json(result);
                  }});
}

}  // namespace quorvel
