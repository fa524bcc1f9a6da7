// Commands of the dashboard: its document (get, save, tiles of a pool), its evaluation over the pools,
// the suggested starting document and the fields a metric can be built from.
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "dashboard/dashboard_store.h"
#include "dashboard/evaluation.h"
#include "dashboard/field_listing.h"
#include "dashboard/suggestion.h"
#include "data_pool/pool_paths.h"

namespace quorvel {

namespace {

ArgType dashboard_config_type() {
    return ArgType::record("DashboardConfig", [](const Json& value) {
        DashboardConfig ignored;
        return read_dashboard_config(value, ignored);
    });
}

std::function<Result<std::filesystem::path>()> pools_of(const CommandContext& ctx) {
    AppHandle app = ctx.app();
    return [app] { return pools_dir(app); };
}

}  // namespace

void register_dashboard_commands(CommandRegistry& registry) {
    registry.add({"get_dashboard_config",
                  CommandMode::Async,
                  {state<DbHandle>("db")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DashboardConfig config, load_pruned_dashboard_config(db_of(ctx)));
                      return dashboard_config_to_json(config);
                  }});
    registry.add({"save_dashboard_config",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("config", dashboard_config_type())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      DashboardConfig config;
                      if (auto failure = read_dashboard_config(ctx.json("config"), config))
                          return make_app_error_owned(codes::kValidation, std::move(*failure));
                      QV_TRY_STATUS(save_dashboard_config(db_of(ctx), config, resolve_app_data_dir()));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"dashboard_tiles_for_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("poolId", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(std::uint64_t tiles,
                                    dashboard_tiles_for_pool(db_of(ctx), ctx.text("poolId")));
                      return OrderedJson(tiles);
                  }});
    registry.add({"evaluate_dashboard",
                  CommandMode::Async,
                  {state<DbHandle>("db")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DashboardConfig config, load_pruned_dashboard_config(db_of(ctx)));
                      QV_TRY_ASSIGN(std::filesystem::path pools, pools_dir(ctx.app()));
                      QV_TRY_ASSIGN(
                          auto sections,
                          Runtime::instance().run_blocking<std::vector<SectionValue>>(
                              "dashboard", codes::kDb,
                              [config = std::move(config), pools]() -> Result<std::vector<SectionValue>> {
                                  return evaluate_dashboard_sections(config.sections, pools);
                              }));
                      return dashboard_evaluation_to_json(sections);
                  }});
    registry.add({"suggest_dashboard_config",
                  CommandMode::Async,
                  {state<DbHandle>("db")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto pools, list_pool_fields(db_of(ctx), pools_of(ctx)));
                      return dashboard_config_to_json(suggest_dashboard_from_fields(pools));
                  }});
    registry.add({"list_dashboard_fields",
                  CommandMode::Async,
                  {state<DbHandle>("db")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto pools, list_pool_fields(db_of(ctx), pools_of(ctx)));
                      return pool_fields_to_json(pools);
                  }});
}

}  // namespace quorvel
