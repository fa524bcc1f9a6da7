// Commands of the org connections and their browser sign-in.
#include "salesforce/connections.h"
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "core/events.h"
#include "core/states.h"
#include "dashboard/dashboard_store.h"
#include "data_pool/connection_pools.h"
#include "data_pool/pool_paths.h"
#include "diagnostics/diagnostics_log.h"
#include "platform/url_opener.h"
#include "salesforce/client.h"
#include "salesforce/oauth.h"

namespace quorvel {

namespace {

ConnectionsEnv connections_env(const CommandContext& ctx) {
    ConnectionsEnv env;
    env.keyring = process_credential_store();
    env.now = [] { return now_unix_seconds(); };
    AppHandle app = ctx.app();
    env.pool_files = connection_pool_files([app] { return pools_dir(app); });
    env.prune_dashboard_pools = prune_dashboard_pools;
    return env;
}

// The page has announced the address ("oauth_url_ready") and shows it as a link while the sign-in waits,
// so an opener that fails ends nothing: the user opens the link. In browser mode the page opens it itself.
UrlOpener sign_in_opener(const CommandContext& ctx) {
    if (ctx.app().states && ctx.app().states->get<PageOpensUrls>())
        return [](const std::string&) { return ok_status(); };
    return [](const std::string& url) {
        if (auto opened = default_url_opener()(url); !opened.ok())
            append_diagnostics_line("WARN", "sign-in: the browser did not open (" + opened.error().message +
                                                "); the page shows the link");
        return ok_status();
    };
}

}  // namespace

void register_connection_commands(CommandRegistry& registry) {
    registry.add({"list_connections",
                  CommandMode::Async,
                  {state<DbHandle>("db")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto rows, list_connections(*ctx.state<DbHandle>()));
                      return connection_list_to_json(*connections_env(ctx).keyring, rows);
                  }});
    registry.add({"create_connection",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("name", ArgType::text()), arg("instanceUrl", ArgType::text()),
                   arg("clientId", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(
                          ConnectionRow row,
                          create_connection(connections_env(ctx), *ctx.state<DbHandle>(), ctx.text("name"),
                                            ctx.text("instanceUrl"), ctx.text("clientId")));
                      return connection_row_to_json(row);
                  }});
    registry.add({"update_connection",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("id", ArgType::text()), optional_arg("name", ArgType::text()),
                   optional_arg("instanceUrl", ArgType::text()), optional_arg("clientId", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(
                          ConnectionRow row,
                          update_connection(connections_env(ctx), *ctx.state<DbHandle>(), ctx.text("id"),
                                            ctx.optional_text("name"), ctx.optional_text("instanceUrl"),
                                            ctx.optional_text("clientId")));
                      return connection_row_to_json(row);
                  }});
    registry.add({"disconnect",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_STATUS(disconnect_connection(connections_env(ctx), *ctx.state<DbHandle>(),
                                                          ctx.text("connectionId")));
                      return OrderedJson();
                  }});
    registry.add({"delete_connection",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("id", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_STATUS(
                          delete_connection(connections_env(ctx), *ctx.state<DbHandle>(), ctx.text("id")));
                      // Every page open on the app drops the connection and what went with it, not only
                      // the one that asked.
                      (void)emit_str_event(ctx.app(), kConnectionDeletedEvent, ctx.text("id"));
                      return OrderedJson();
                  }});
    registry.add(
        {"start_salesforce_oauth",
         CommandMode::Async,
         {state<DbHandle>("db"), state<CancelHandle>("cancelHandle"), arg("connectionId", ArgType::text()),
          arg("instanceUrl", ArgType::text()), arg("clientId", ArgType::text())},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             OAuthOptions options;
             options.open_browser = sign_in_opener(ctx);
             QV_TRY_ASSIGN(std::string name,
                           start_salesforce_oauth(
                               env_for(ctx), *ctx.state<DbHandle>(), *ctx.state<CancelHandle>(), options,
                               ctx.text("connectionId"), ctx.text("instanceUrl"), ctx.text("clientId")));
             return OrderedJson(name);
         }});
    registry.add({"cancel_oauth",
                  CommandMode::Async,
                  {state<CancelHandle>("cancelHandle")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      cancel_oauth(*ctx.state<CancelHandle>());
                      return OrderedJson();
                  }});
}

}  // namespace quorvel
