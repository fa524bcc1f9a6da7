// Commands of data pools: the register (list, rename, auto-sync, delete) and looking into a pool.
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/events.h"
#include "core/runtime.h"
#include "dashboard/dashboard_store.h"
#include "data_pool/inspection.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_registry.h"
#include "salesforce/connections.h"

namespace quorvel {

void register_data_pool_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();

    registry.add({"list_data_pools",
                  CommandMode::Async,
                  {state<DbHandle>("db")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto rows, list_data_pools(db_of(ctx)));
                      OrderedJson out = OrderedJson::array();
                      for (const DataPoolRow& row : rows)
                          out.push_back(data_pool_row_to_json(row));
                      return out;
                  }});
    registry.add({"rename_data_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("poolId", text), arg("name", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_STATUS(rename_data_pool(db_of(ctx), ctx.text("poolId"), ctx.text("name")));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"set_data_pool_auto_sync",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("poolId", text), arg("minutes", ArgType::integer())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_STATUS(
                          set_data_pool_auto_sync(db_of(ctx), ctx.text("poolId"), ctx.integer("minutes")));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"delete_data_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("poolId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      PoolDeleteEnv env;
                      AppHandle app = ctx.app();
                      env.pools_dir = [app] { return pools_dir(app); };
                      env.prune_dashboard_pools = prune_dashboard_pools;
                      QV_TRY_STATUS(delete_data_pool(env, db_of(ctx), ctx.text("poolId")));
                      (void)emit_str_event(ctx.app(), kPoolDeletedEvent, ctx.text("poolId"));
                      return OrderedJson(nullptr);
                  }});

    registry.add({"describe_data_pool",
                  CommandMode::Async,
                  {arg("poolId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto path, pool_file_for_id(ctx.app(), ctx.text("poolId")));
                      QV_TRY_ASSIGN(auto tables,
                                    Runtime::instance().run_blocking<std::vector<SchemaTable>>(
                                        "describe", codes::kDb, [path] { return list_pool_tables(path); }));
                      return pool_schema_to_json(tables);
                  }});
    registry.add({"preview_data_pool_table",
                  CommandMode::Async,
                  {arg("poolId", text), arg("table", text), arg("limit", ArgType::unsigned_int()),
                   arg("offset", ArgType::unsigned_int())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      const std::uint64_t limit = clamp_preview_limit(ctx.unsigned_int("limit"));
                      const std::uint64_t offset = ctx.unsigned_int("offset");
                      QV_TRY_ASSIGN(auto path, pool_file_for_id(ctx.app(), ctx.text("poolId")));
                      const std::string table = ctx.text("table");
                      QV_TRY_ASSIGN(auto preview, Runtime::instance().run_blocking<TablePreview>(
                                                      "preview", codes::kDb, [path, table, limit, offset] {
                                                          return preview_table_page(path, table, limit,
                                                                                    offset);
                                                      }));
                      return table_preview_to_json(preview);
                  }});
}

}  // namespace quorvel
