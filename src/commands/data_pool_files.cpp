// Commands of pools and files: a pool made from a CSV or workbook file.
#include "commands/command_env.h"
#include "commands/families.h"
#include "data_pool/pool_from_file.h"
#include "data_pool/pool_paths.h"

namespace quorvel {

void register_data_pool_file_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();

    registry.add({"create_data_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("name", text), arg("filePath", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DataPoolRow row,
                                    create_data_pool(db_of(ctx), pools_dir(ctx.app()), ctx.text("name"),
                                                     ctx.text("filePath")));
                      return data_pool_row_to_json(row);
                  }});
}

}  // namespace quorvel
