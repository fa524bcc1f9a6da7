// Commands of live sheets: the office's status with the saved live workbooks, showing a live sheet, and
// reading one as an exported file.
#include "commands/families.h"
#include "core/clock.h"
#include "excel_live/bridge_runner.h"
#include "excel_live/live_sheet.h"
#include "excel_live/live_status.h"
#include "excel_live/quillet_dir.h"

namespace quorvel {

void register_excel_live_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();

    registry.add({"excel_live_status", CommandMode::Async, {}, [](CommandContext&) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(LiveStatus status,
                                    excel_live_status(default_bridge_call(), ensure_quillet_dir()));
                      return live_status_to_json(status);
                  }});
    registry.add({"excel_live_show",
                  CommandMode::Async,
                  {arg("workbook", text), arg("sheet", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_STATUS(
                          excel_live_show(default_bridge_call(), ctx.text("workbook"), ctx.text("sheet")));
                      return OrderedJson();
                  }});
    registry.add({"excel_live_read",
                  CommandMode::Async,
                  {arg("workbook", text), arg("sheet", text), optional_arg("objectName", text),
                   optional_arg("connectionName", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(LiveSheet sheet,
                                    read_live_sheet(default_bridge_call(), ctx.text("workbook"),
                                                    ctx.text("sheet"), ctx.optional_text("objectName"),
                                                    ctx.optional_text("connectionName"), now_unix_seconds()));
                      return imported_file_to_json(sheet.file);
                  }});
}

}  // namespace quorvel
