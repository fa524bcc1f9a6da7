// Commands of the sync family: reading an edited export back for the preview, and comparing it with
// the org.
#include "commands/families.h"
#include "core/db_handle.h"
#include "import/dates.h"
#include "import/imported_file.h"
#include "salesforce/client.h"
#include "sync/diff_engine.h"
#include "sync/sync_records.h"

namespace quorvel {

namespace {

ArgType date_locale_type() {
    return ArgType::record("DateLocale", [](const Json& value) { return check_date_locale(value); });
}

SalesforceEnv sync_env_for(const CommandContext& ctx) {
    SalesforceEnv env = default_salesforce_env();
    if (ctx.app().events) env.app = ctx.app();
    return env;
}

// The file first, so a path that cannot be read is reported before anything else; then the connection
// and the object, the given object name winning over the one the file's metadata names.
Result<OrderedJson> compute_sync_diff(CommandContext& ctx) {
    DateLocale locale = read_date_locale(ctx.json("dateLocale")).value_or(DateLocale::Iso);
    QV_TRY_ASSIGN(ImportedFile file, read_export_file(ctx.text("filePath"), locale));
    std::optional<std::string> connection_id = ctx.optional_text("connectionId");
    if (!connection_id) return make_app_error(codes::kValidation, "No connection specified for sync");
    std::optional<std::string> object_name = ctx.optional_text("objectName");
    if (!object_name && file.metadata) object_name = file.metadata->object_name;
    if (!object_name || object_name->empty())
        return make_app_error(codes::kValidation, "No object specified for sync - file metadata is missing");
    QV_TRY_ASSIGN(DiffResult diff, diff_against_salesforce(sync_env_for(ctx), *ctx.state<DbHandle>(),
                                                           *connection_id, *object_name, file));
    return diff_result_to_json(diff);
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
    registry.add({"compute_sync_diff",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("filePath", ArgType::text()),
                   optional_arg("connectionId", ArgType::text()), optional_arg("objectName", ArgType::text()),
                   optional_arg("dateLocale", date_locale_type())},
                  compute_sync_diff});
}

}  // namespace quorvel
