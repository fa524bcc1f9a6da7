// Commands of pools and files: a pool made from a CSV or workbook file, and a pool exported to a workbook.
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/app_globals.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "core/sqlite.h"
#include "data_pool/pool_export.h"
#include "data_pool/pool_from_file.h"
#include "data_pool/pool_paths.h"
#include "export/export_history.h"
#include "export/export_path.h"

namespace quorvel {

namespace {

// The org a pool was pulled from, or none (a pool made from a file, or one that cannot be read).
std::optional<std::string> pool_connection(const DbHandle& db, const std::string& pool_id) {
    std::optional<std::string> connection;
    auto guard = lock_db(db);
    if (!guard.ok()) return connection;
    (void)db_query(*guard, "SELECT connection_id FROM data_pools WHERE id = ?1 AND connection_id IS NOT NULL",
                   {pool_id}, [&](Statement& row) {
                       connection = row.column_text(0);
                       return false;
                   });
    return connection;
}

}  // namespace

void register_data_pool_file_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();
    const ArgType flag = ArgType::boolean();

    registry.add({"create_data_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("name", text), arg("filePath", ArgType::path())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DataPoolRow row,
                                    create_data_pool(db_of(ctx), pools_dir(ctx.app()), ctx.text("name"),
                                                     ctx.text("filePath")));
                      return data_pool_row_to_json(row);
                  }});
    registry.add({"export_data_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("poolId", text), arg("destPath", ArgType::path()),
                   optional_arg(kReplaceArgument, flag)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto path, pool_file_for_id(ctx.app(), ctx.text("poolId")));
                      // A name without a folder goes into Documents, as every export's does.
                      QV_TRY_ASSIGN(const std::string dest,
                                    resolve_export_path(ctx.text("destPath"), DOCUMENTS_DIR.get()));
                      const WhenExists when = when_exists_of(ctx);
                      const DbHandle& db = db_of(ctx);
                      ExportHistoryEntry row;
                      row.connection_id = pool_connection(db, ctx.text("poolId"));
                      row.file_path = dest;
                      row.format = "xlsx";
                      OwedExportRow owed(std::move(row), now_unix_seconds);
                      QV_TRY_ASSIGN(
                          PoolExport exported,
                          Runtime::instance().run_blocking<PoolExport>(
                              "export", codes::kIo, [path, dest, when, before = owed.before_placing()] {
                                  return export_pool_workbook(path, dest, when, before);
                              }));
                      owed.record(db);
                      return pool_export_to_json(exported);
                  }});
}

}  // namespace quorvel
