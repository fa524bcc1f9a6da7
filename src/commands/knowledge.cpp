// Commands of the knowledge base: adding pasted text, files and web pages to a scope, listing and deleting
// sources, and prospecting drafts grounded in the 'assistant' material.
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/clock.h"
#include "knowledge/knowledge_env.h"
#include "knowledge/knowledge_scope.h"

namespace quorvel {

namespace {

ArgType conversation_turn_type() {
    return ArgType::record("ConversationTurn", [](const Json& value) {
        ConversationTurn ignored;
        return read_conversation_turn(value, ignored);
    });
}

std::vector<ConversationTurn> conversation_of(const CommandContext& ctx) {
    std::vector<ConversationTurn> turns;
    for (const Json& value : ctx.json("context")) {
        ConversationTurn turn;
        (void)read_conversation_turn(value, turn);  // checked when the call was decoded
        turns.push_back(std::move(turn));
    }
    return turns;
}

KnowledgeEnv env_of(const CommandContext& ctx) {
    return default_knowledge_env(ctx.state<AiState>(), ctx.app());
}

// With a conversation id the page follows the draft as it is written.
Result<OrderedJson> draft_command(CommandContext& ctx) {
    const bool cite = !ctx.json("cite").is_null() && ctx.boolean("cite");
    const ProspectingEnv env = default_prospecting_env(ctx.state<AiState>(), ctx.app());
    const std::optional<std::string> conversation = ctx.optional_text("conversationId");
    QV_TRY_ASSIGN(auto draft,
                  conversation
                      ? stream_prospecting(db_of(ctx), env, ctx.app(), *conversation, new_uuid_v4(),
                                           ctx.text("brief"), conversation_of(ctx), cite)
                      : write_prospecting(db_of(ctx), env, ctx.text("brief"), conversation_of(ctx), cite));
    return prospecting_draft_to_json(draft);
}

}  // namespace

void register_knowledge_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();
    const ArgType path = ArgType::path();

    registry.add({"add_knowledge_text",
                  CommandMode::Async,
                  {state<DbHandle>("db"), state<AiState>("state"), arg("name", text), arg("text", text),
                   arg("scope", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto source, add_knowledge_text(db_of(ctx), env_of(ctx), ctx.text("name"),
                                                                    ctx.text("text"), ctx.text("scope")));
                      return knowledge_source_to_json(source);
                  }});
    registry.add({"add_knowledge_url",
                  CommandMode::Async,
                  {state<DbHandle>("db"), state<AiState>("state"), arg("url", text), arg("scope", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto source, add_knowledge_url(db_of(ctx), env_of(ctx), ctx.text("url"),
                                                                   ctx.text("scope")));
                      return knowledge_source_to_json(source);
                  }});
    registry.add({"add_knowledge_file",
                  CommandMode::Async,
                  {state<DbHandle>("db"), state<AiState>("state"), arg("filePath", path), arg("scope", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto source, add_knowledge_file(db_of(ctx), env_of(ctx),
                                                                    ctx.text("filePath"), ctx.text("scope")));
                      return knowledge_source_to_json(source);
                  }});
    registry.add({"list_knowledge_sources",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("scope", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(std::string scope, check_knowledge_scope(ctx.text("scope")));
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_ASSIGN(auto sources, list_knowledge_sources(guard, scope));
                      OrderedJson out = OrderedJson::array();
                      for (const KnowledgeSource& source : sources)
                          out.push_back(knowledge_source_to_json(source));
                      return out;
                  }});
    registry.add({"delete_knowledge_source",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("sourceId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_STATUS(delete_knowledge_source(guard, ctx.text("sourceId")));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"write_prospecting",
                  CommandMode::Async,
                  {state<DbHandle>("db"), state<AiState>("state"), arg("brief", text),
                   optional_arg("context", ArgType::list(conversation_turn_type())),
                   optional_arg("cite", ArgType::boolean()), optional_arg("conversationId", text)},
                  draft_command});
}

}  // namespace quorvel
