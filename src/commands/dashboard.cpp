// Commands of the dashboard. The dashboard keeps no per-pool metrics yet, so a pool has no tiles; the
// count is answered now because the pool delete asks for it before it runs.
#include "commands/command_env.h"
#include "commands/families.h"

namespace quorvel {

void register_dashboard_commands(CommandRegistry& registry) {
    registry.add({"dashboard_tiles_for_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("poolId", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto guard, lock_db(db_of(ctx)));
                      (void)guard;
                      return OrderedJson(std::uint64_t{0});
                  }});
}

}  // namespace quorvel
