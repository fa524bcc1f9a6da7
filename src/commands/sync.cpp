// Commands of the sync family: reading an edited export back for the preview.
#include "commands/families.h"
#include "import/dates.h"
#include "import/imported_file.h"

namespace quorvel {

namespace {

ArgType date_locale_type() {
    return ArgType::record("DateLocale", [](const Json& value) { return check_date_locale(value); });
}

}  // namespace

void register_sync_commands(CommandRegistry& registry) {
    registry.add({"read_import_file",
                  CommandMode::Async,
                  {arg("filePath", ArgType::text()), optional_arg("dateLocale", date_locale_type())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      DateLocale locale = read_date_locale(ctx.json("dateLocale")).value_or(DateLocale::Iso);
                      QV_TRY_ASSIGN(ImportedFile file, read_export_file(ctx.text("filePath"), locale));
                      return imported_file_to_json(file);
                  }});
}

}  // namespace quorvel
