// Commands of the demo org: seeding the demo connection with its sample pools.
#include "commands/demo_seed.h"
#include "commands/families.h"
#include "core/db_handle.h"
#include "data_pool/pool_paths.h"

namespace quorvel {

void register_demo_commands(CommandRegistry& registry) {
    registry.add({"seed_demo_connection",
                  CommandMode::Async,
                  {state<DbHandle>("db")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      auto db = ctx.state<DbHandle>();
                      return demo::seed_demo_connection(*db, pools_dir(ctx.app()));
                  }});
}

}  // namespace quorvel
