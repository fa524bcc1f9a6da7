// Commands that make pools from Salesforce data: from query results the page holds, and from a
// related-object view run against the org.
#include "commands/command_env.h"
#include "commands/families.h"
#include "data_pool/pool_from_source.h"
#include "data_pool/pool_paths.h"
#include "salesforce/rest_api.h"
#include "salesforce/soql_pages.h"

namespace quorvel {

namespace {

PoolSourceEnv source_env(const CommandContext& ctx) {
    PoolSourceEnv env;
    AppHandle app = ctx.app();
    env.pools_dir = [app] { return pools_dir(app); };
    env.run_soql = [sf = env_for(ctx), db = db_of(ctx)](const std::string& connection_id,
                                                        const std::string& soql) {
        return run_soql(sf, db, connection_id, soql);
    };
    env.run_soql_pages = [sf = env_for(ctx), db = db_of(ctx)](
                             const std::string& connection_id, const std::string& soql,
                             const SoqlPageSink& sink, const SoqlTotalCheck& check_total) {
        return run_soql_pages(sf, db, connection_id, soql, sink, check_total);
    };
    env.describe = [sf = env_for(ctx), db = db_of(ctx)](const std::string& connection_id,
                                                        const std::string& object_name) {
        return describe_sobject(sf, db, connection_id, object_name);
    };
    return env;
}

ArgType view_definition_type() {
    return ArgType::record("ViewDefinition", [](const Json& value) {
        ViewDefinition ignored;
        return read_view_definition(value, ignored);
    });
}

PoolRows rows_of(const Json& rows) {
    PoolRows out;
    out.reserve(rows.size());
    for (const Json& row : rows) {
        std::vector<std::string> cells;
        cells.reserve(row.size());
        for (const Json& cell : row)
            cells.push_back(cell.get<std::string>());  // checked as text when the call was decoded
        out.push_back(std::move(cells));
    }
    return out;
}

}  // namespace

void register_data_pool_build_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();

    registry.add({"create_data_pool_from_results",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("name", text), arg("columns", ArgType::list(text)),
                   arg("rows", ArgType::list(ArgType::list(text), "list of rows (lists of text)")),
                   optional_arg("soql", text), optional_arg("connectionId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      ResultsPoolRequest request;
                      request.name = ctx.text("name");
                      request.columns = ctx.text_list("columns");
                      request.rows = rows_of(ctx.json("rows"));
                      request.soql = ctx.optional_text("soql");
                      request.connection_id = ctx.optional_text("connectionId");
                      QV_TRY_ASSIGN(DataPoolRow row, create_data_pool_from_results(
                                                         source_env(ctx), db_of(ctx), std::move(request)));
                      return data_pool_row_to_json(row);
                  }});
    registry.add({"create_relational_data_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text), arg("name", text),
                   arg("definition", view_definition_type())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      ViewDefinition definition;
                      (void)read_view_definition(ctx.json("definition"), definition);  // checked when decoded
                      QV_TRY_ASSIGN(
                          DataPoolRow row,
                          create_relational_data_pool(source_env(ctx), db_of(ctx), ctx.text("connectionId"),
                                                      ctx.text("name"), definition));
                      return data_pool_row_to_json(row);
                  }});
}

}  // namespace quorvel
