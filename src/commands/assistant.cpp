// Commands of the assistant: saved threads and messages, classification, small talk, streaming
// generation, pool questions, deep answers, reports, charts, PNG saving and the coach.
#include "assistant/charts.h"
#include "assistant/chat_threads.h"
#include "assistant/classification.h"
#include "assistant/coach.h"
#include "assistant/deep_answers.h"
#include "assistant/pool_answers.h"
#include "assistant/reports.h"
#include "assistant/small_talk.h"
#include "assistant/streaming.h"
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "data_pool/pool_paths.h"

namespace quorvel {

namespace {

ArgType new_message_type() {
    return ArgType::record("NewMessage", [](const Json& value) {
        NewMessage ignored;
        return read_new_message(value, ignored);
    });
}

const char* const kPoolIdsNote = "(a JSON array of pool ids, written as text)";

void register_thread_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();
    registry.add({"list_threads",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("kind", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_ASSIGN(auto threads, list_threads(guard, ctx.text("kind")));
                      OrderedJson out = OrderedJson::array();
                      for (const ChatThread& thread : threads)
                          out.push_back(chat_thread_to_json(thread));
                      return out;
                  }});
    registry.add({"create_thread",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("kind", text), arg("title", text),
                   optional_arg("poolIds", text, kPoolIdsNote)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_ASSIGN(auto thread,
                                    create_thread(guard, system_thread_clock(), ctx.text("kind"),
                                                  ctx.text("title"), ctx.optional_text("poolIds")));
                      return chat_thread_to_json(thread);
                  }});
    registry.add({"rename_thread",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("threadId", text), arg("title", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_STATUS(rename_thread(guard, ctx.text("threadId"), ctx.text("title")));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"set_thread_pools",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("threadId", text), optional_arg("poolIds", text, kPoolIdsNote)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_STATUS(
                          set_thread_pools(guard, ctx.text("threadId"), ctx.optional_text("poolIds")));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"delete_thread",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("threadId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_STATUS(delete_thread(guard, ctx.text("threadId")));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"list_messages",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("threadId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_ASSIGN(auto messages, list_messages(guard, ctx.text("threadId")));
                      OrderedJson out = OrderedJson::array();
                      for (const ChatMessage& message : messages)
                          out.push_back(chat_message_to_json(message));
                      return out;
                  }});
    registry.add({"append_message",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("threadId", text), arg("message", new_message_type())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      NewMessage message;
                      (void)read_new_message(ctx.json("message"), message);  // checked when decoded
                      QV_TRY_ASSIGN(DbGuard guard, lock_db(db_of(ctx)));
                      QV_TRY_ASSIGN(auto stored, append_message(guard, system_thread_clock(),
                                                                ctx.text("threadId"), message));
                      return chat_message_to_json(stored);
                  }});
}

ArgType coach_turn_type() {
    return ArgType::record("CoachTurn", [](const Json& value) {
        CoachTurn ignored;
        return read_coach_turn(value, ignored);
    });
}

std::vector<CoachTurn> coach_history(const CommandContext& ctx) {
    std::vector<CoachTurn> turns;
    for (const Json& value : ctx.json("history")) {
        CoachTurn turn;
        (void)read_coach_turn(value, turn);  // checked when the call was decoded
        turns.push_back(std::move(turn));
    }
    return turns;
}

AssistantModelSource model_source(const CommandContext& ctx) {
    return engine_model_source(ctx.state<AiState>());
}

// Runs `work` with the model on the blocking pool; a throwing task fails with "{task} task failed: …".
template <typename F>
Result<OrderedJson> with_model(const std::string& task, AssistantModelSource source, F work) {
    return Runtime::instance().run_blocking<OrderedJson>(
        task, codes::kInference,
        [source = std::move(source), work = std::move(work)]() -> Result<OrderedJson> {
            QV_TRY_ASSIGN(AssistantModel model, source());
            return work(model);
        });
}

void register_conversation_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();
    registry.add({"classify_assistant_message",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("message", text), arg("hasPool", ArgType::boolean())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      return with_model("classify", model_source(ctx),
                                        [message = ctx.text("message"), has_pool = ctx.boolean("hasPool")](
                                            const AssistantModel& model) -> Result<OrderedJson> {
                                            QV_TRY_ASSIGN(
                                                std::string category,
                                                classify_assistant_message(model, message, has_pool));
                                            return OrderedJson(category);
                                        });
                  }});
    registry.add(
        {"assistant_chat",
         CommandMode::Async,
         {state<AiState>("state"), arg("message", text), arg("history", ArgType::list(coach_turn_type()))},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             return with_model("chat", model_source(ctx),
                               [message = ctx.text("message"), history = coach_history(ctx)](
                                   const AssistantModel& model) -> Result<OrderedJson> {
                                   QV_TRY_ASSIGN(std::string reply, assistant_chat(model, message, history));
                                   return OrderedJson(reply);
                               });
         }});
    registry.add({"generate_ai",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("conversationId", text), arg("prompt", text),
                   optional_arg("maxTokens", ArgType::u32()), optional_arg("temperature", ArgType::number())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      GenerationParams params{kStreamDefaultTemperature, 0.95f, 0, kStreamDefaultMaxTokens};
                      if (!ctx.json("temperature").is_null())
                          params.temperature = static_cast<float>(ctx.number("temperature"));
                      if (!ctx.json("maxTokens").is_null())
                          params.max_tokens = static_cast<std::uint32_t>(ctx.unsigned_int("maxTokens"));
                      return with_model(
                          "generation", model_source(ctx),
                          [app = ctx.app(), id = ctx.text("conversationId"), prompt = ctx.text("prompt"),
                           params](const AssistantModel& model) -> Result<OrderedJson> {
                              QV_TRY_ASSIGN(auto message,
                                            stream_generation(model, app, id, prompt, params, new_uuid_v4()));
                              return generated_message_to_json(message);
                          });
                  }});
}

ArgType prior_turn_type() {
    return ArgType::record("PriorTurn", [](const Json& value) {
        PriorTurn ignored;
        return read_prior_turn(value, ignored);
    });
}

std::vector<PriorTurn> prior_turns(const CommandContext& ctx) {
    std::vector<PriorTurn> turns;
    for (const Json& value : ctx.json("history")) {
        PriorTurn turn;
        (void)read_prior_turn(value, turn);  // checked when the call was decoded
        turns.push_back(std::move(turn));
    }
    return turns;
}

// The pool check under the database lock, then the pools folder, then `work` on the blocking pool.
template <typename F>
Result<OrderedJson> over_pools(const CommandContext& ctx, const std::string& task, F work) {
    const std::vector<std::string> pool_ids = ctx.text_list("poolIds");
    QV_TRY_STATUS(check_selected_pools_locked(db_of(ctx), pool_ids));
    QV_TRY_ASSIGN(std::filesystem::path pools, pools_dir(ctx.app()));
    return Runtime::instance().run_blocking<OrderedJson>(
        task, codes::kInference,
        [source = model_source(ctx), pools = std::move(pools), pool_ids, work = std::move(work)]() {
            return work(source, pools, pool_ids);
        });
}

void register_pool_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();
    const ArgType ids = ArgType::list(text);
    const ArgType flag = ArgType::boolean();
    registry.add({"ask_data_pool",
                  CommandMode::Async,
                  {state<DbHandle>("db"), state<AiState>("state"), arg("poolIds", ids), arg("question", text),
                   arg("history", ArgType::list(prior_turn_type()))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      return over_pools(
                          ctx, "query",
                          [question = ctx.text("question"), history = prior_turns(ctx)](
                              const AssistantModelSource& source, const std::filesystem::path& pools,
                              const std::vector<std::string>& pool_ids) -> Result<OrderedJson> {
                              QV_TRY_ASSIGN(
                                  DataAnswer answer,
                                  answer_pool_question(source, pools, {pool_ids, question, history}));
                              return data_answer_to_json(answer);
                          });
                  }});
    registry.add(
        {"answer_deep",
         CommandMode::Async,
         {state<DbHandle>("db"), state<AiState>("state"), arg("poolIds", ids), arg("question", text)},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             return over_pools(ctx, "deep answer",
                               [question = ctx.text("question")](
                                   const AssistantModelSource& source, const std::filesystem::path& pools,
                                   const std::vector<std::string>& pool_ids) -> Result<OrderedJson> {
                                   QV_TRY_ASSIGN(DataAnswer answer,
                                                 answer_deep_question(source, pools, pool_ids, question));
                                   return data_answer_to_json(answer);
                               });
         }});
    registry.add({"generate_report",
                  CommandMode::Async,
                  {state<DbHandle>("db"), state<AiState>("state"), arg("poolIds", ids),
                   optional_arg("template", text), optional_arg("request", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      return over_pools(
                          ctx, "report",
                          [app = ctx.app(), templ = ctx.optional_text("template"),
                           request = ctx.optional_text("request")](
                              const AssistantModelSource& source, const std::filesystem::path& pools,
                              const std::vector<std::string>& pool_ids) -> Result<OrderedJson> {
                              QV_TRY_ASSIGN(ReportResult report,
                                            build_report(source, app, pools, {pool_ids, templ, request}));
                              return report_result_to_json(report);
                          });
                  }});
    registry.add(
        {"generate_chart",
         CommandMode::Async,
         {state<DbHandle>("db"), state<AiState>("state"), arg("poolIds", ids), arg("question", text)},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             return over_pools(ctx, "chart",
                               [question = ctx.text("question")](
                                   const AssistantModelSource& source, const std::filesystem::path& pools,
                                   const std::vector<std::string>& pool_ids) -> Result<OrderedJson> {
                                   QV_TRY_ASSIGN(ChartAnswer answer,
                                                 answer_chart_question(source, pools, pool_ids, question));
                                   return chart_answer_to_json(answer);
                               });
         }});
    registry.add(
        {"save_png_file",
         CommandMode::Async,
         {arg("destPath", ArgType::path()), arg("base64Png", text), optional_arg(kReplaceArgument, flag)},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             const WhenExists when = when_exists_of(ctx);
             QV_TRY_STATUS(save_png_file(ctx.text("destPath"), ctx.text("base64Png"), when));
             return OrderedJson(nullptr);
         }});
    registry.add({"coach",
                  CommandMode::Async,
                  {state<DbHandle>("db"), state<AiState>("state"), arg("message", text),
                   arg("history", ArgType::list(coach_turn_type()))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      auto playbook = knowledge_playbook(db_of(ctx), ctx.state<AiState>(), ctx.app());
                      QV_TRY_ASSIGN(std::string reply, coach_reply(*playbook, model_source(ctx),
                                                                   ctx.text("message"), coach_history(ctx)));
                      return OrderedJson(reply);
                  }});
}

}  // namespace

void register_assistant_commands(CommandRegistry& registry) {
    register_thread_commands(registry);
    register_conversation_commands(registry);
    register_pool_commands(registry);
}

}  // namespace quorvel
