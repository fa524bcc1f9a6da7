// Commands of web enrichment: counting candidates, starting and stopping a run, listing its pending
// proposals and whole results, rejecting proposals and applying them to Salesforce.
#include "commands/command_env.h"
#include "commands/families.h"
#include "enrichment/enrichment_env.h"
#include "enrichment/proposals.h"
#include "salesforce/records_json.h"

namespace quorvel {

namespace {

EnrichmentScope scope_of(const CommandContext& ctx) {
    EnrichmentScope scope;
    scope.connection_id = ctx.text("connectionId");
    scope.object_name = ctx.text("objectName");
    scope.url_field = ctx.text("urlField");
    scope.target_field = ctx.text("targetField");
    scope.mode = ctx.text("mode");
    return scope;
}

std::vector<std::string> ids_of(const CommandContext& ctx) {
    std::vector<std::string> ids;
    for (const Json& id : ctx.json("proposalIds"))
        ids.push_back(id.get<std::string>());
    return ids;
}

OrderedJson proposals_to_json(const std::vector<EnrichmentProposal>& proposals) {
    OrderedJson out = OrderedJson::array();
    for (const EnrichmentProposal& proposal : proposals)
        out.push_back(enrichment_proposal_to_json(proposal));
    return out;
}

}  // namespace

void register_enrichment_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();
    auto scope_args = [&](std::vector<ParamSpec> states) {
        for (const char* key : {"connectionId", "objectName", "urlField", "targetField", "mode"})
            states.push_back(arg(key, text));
        return states;
    };
    auto triple_args = [&](std::vector<ParamSpec> states) {
        for (const char* key : {"connectionId", "objectName", "targetField"})
            states.push_back(arg(key, text));
        return states;
    };

    registry.add({"count_enrichment_candidates", CommandMode::Async, scope_args({state<DbHandle>("db")}),
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto count,
                                    count_enrichment_candidates(env_for(ctx), db_of(ctx), scope_of(ctx)));
                      return OrderedJson(count);
                  }});
    registry.add(
        {"run_enrichment", CommandMode::Async,
         scope_args({state<DbHandle>("db"), state<AiState>("ai"), state<EnrichCancelFlag>("enrich")}),
         [](CommandContext& ctx) -> Result<OrderedJson> {
             EnrichmentEnv env = default_enrichment_env(ctx.state<AiState>(), env_for(ctx), ctx.app());
             QV_TRY_ASSIGN(auto records,
                           run_enrichment(env, db_of(ctx), ctx.state<EnrichCancelFlag>(), scope_of(ctx)));
             return OrderedJson(records);
         }});
    registry.add({"cancel_enrichment",
                  CommandMode::Sync,
                  {state<EnrichCancelFlag>("enrich")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      cancel_enrichment(*ctx.state<EnrichCancelFlag>());
                      return OrderedJson(nullptr);
                  }});
    registry.add({"list_enrichment_proposals", CommandMode::Sync, triple_args({state<DbHandle>("db")}),
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_ASSIGN(auto rows, list_enrichment_proposals(guard, ctx.text("connectionId"),
                                                                         ctx.text("objectName"),
                                                                         ctx.text("targetField")));
                      return proposals_to_json(rows);
                  }});
    registry.add({"list_enrichment_results", CommandMode::Sync, triple_args({state<DbHandle>("db")}),
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_ASSIGN(auto rows,
                                    list_enrichment_results(guard, ctx.text("connectionId"),
                                                            ctx.text("objectName"), ctx.text("targetField")));
                      return proposals_to_json(rows);
                  }});
    registry.add({"reject_enrichment_proposals",
                  CommandMode::Sync,
                  {state<DbHandle>("db"), arg("proposalIds", ArgType::list(text))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_STATUS(reject_enrichment_proposals(guard, ids_of(ctx)));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"apply_enrichment", CommandMode::Async,
                  [&] {
                      auto params = triple_args({state<DbHandle>("db")});
                      params.push_back(arg("proposalIds", ArgType::list(text)));
                      return params;
                  }(),
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(
                          auto applied,
                          apply_enrichment(env_for(ctx), db_of(ctx), ctx.text("connectionId"),
                                           ctx.text("objectName"), ctx.text("targetField"), ids_of(ctx)));
                      return enrichment_apply_to_json(applied);
                  }});
}

}  // namespace quorvel
