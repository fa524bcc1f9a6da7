// Commands that refresh pools from Salesforce: the sync of one pool, and a connection's admin pool.
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/clock.h"
#include "data_pool/admin_pool.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_sync.h"
#include "salesforce/rest_api.h"

namespace quorvel {

void register_data_pool_sync_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();

    registry.add({"sync_data_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("poolId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      PoolSyncEnv env = default_pool_sync_env(ctx.app());
                      env.salesforce = env_for(ctx);
                      QV_TRY_ASSIGN(DataPoolRow row, resync_data_pool(env, db_of(ctx), ctx.text("poolId")));
                      return data_pool_row_to_json(row);
                  }});
    registry.add({"get_admin_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto row, get_admin_pool(db_of(ctx), ctx.text("connectionId")));
                      if (!row) return OrderedJson(nullptr);
                      return data_pool_row_to_json(*row);
                  }});
    registry.add({"build_admin_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      const DbHandle& db = db_of(ctx);
                      const std::string connection_id = ctx.text("connectionId");
                      const SalesforceEnv salesforce = env_for(ctx);
                      AdminPoolEnv env;
                      env.run = [&](const std::string& soql) {
                          return run_soql(salesforce, db, connection_id, soql);
                      };
                      env.describe = [&](const std::string& object_name) {
                          return describe_sobject(salesforce, db, connection_id, object_name);
                      };
                      AppHandle app = ctx.app();
                      env.pools_dir = [app] { return pools_dir(app); };
                      env.now = [] { return now_unix_seconds(); };
                      QV_TRY_ASSIGN(AdminPoolBuild built, build_admin_pool(env, db, connection_id));
                      return admin_pool_build_to_json(built);
                  }});
}

}  // namespace quorvel
