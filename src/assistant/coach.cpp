// The coach's prompt, its playbook from the knowledge base, and the reply.
#include "assistant/coach.h"

#include "core/runtime.h"
#include "core/sqlite.h"
#include "core/white_space.h"
#include "knowledge/embedding_model.h"
#include "knowledge/knowledge_search.h"

namespace quorvel {

namespace {

constexpr std::string_view kCoachInstruction =
    "You are an upbeat, practical sales coach helping a salesperson. Be encouraging and specific: offer "
    "concrete strategies, next steps, and motivation. Keep replies concise. Don't invent facts about their "
    "specific deals or numbers unless they tell you.";

// This opens the playbook section that coach_prompt closes with its own end marker, so the two
// have to stay a pair around the passages.
constexpr std::string_view kPlaybookIntro =
    "\n\nThe company you're coaching for has its own sales playbook. Extracts are below. Where they're "
    "relevant, follow this company's approach, terminology and stages rather than generic sales advice. "
    "Don't "
    "quote the extracts verbatim or mention that you were given them - just coach in line with them. Where "
    "they don't cover the question, fall back on your own judgement.\n"
    "\n"
    "--- Company playbook ---\n";

// Stands in for a blank reply, so that the salesperson is asked to go on instead of seeing
// nothing.
constexpr std::string_view kAskMore = "Let me think about that - could you give me a bit more detail?";

// Keeps its own database handle, shared AI state and app handle, so it doesn't depend on the
// caller's variables after construction. The same "coach" scope is used for counting and for
// searching; if the two differed, has_sources could promise material that passages never finds.
class KnowledgePlaybook : public CoachPlaybook {
  public:
    KnowledgePlaybook(const DbHandle& db, std::shared_ptr<AiState> state, AppHandle app)
        : db_(db), state_(std::move(state)), app_(std::move(app)) {}

    // The guard lives until the function returns, so the row callback writes the count while the
    // database is locked. A failed lock is passed on as an error, but a failed query gives false
    // and the coach goes on with general advice.
    Result<bool> has_sources() override {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db_));
        std::int64_t count = 0;
        const Status counted =
            db_query(guard, "SELECT COUNT(*) FROM knowledge_sources WHERE scope = ?1", {std::string("coach")},
                     [&](Statement& row) { count = row.column_int64(0); });
        return counted.ok() && count > 0;
    }

    Status prepare() override { return ensure_embedding_model(*state_, default_embedding_model_env(app_)); }

    // Passages are optional help: a missing engine or a failed search gives an empty list, which
    // coach_prompt turns into a prompt without a playbook, so the reply still goes ahead.
    std::vector<std::string> passages(std::string_view message) override {
        auto engine = get_or_init_ai_engine(*state_);
        if (!engine.ok()) return {};
        auto hits = search_knowledge(db_, engine_embedder(*engine), message, kCoachPassages, "coach");
        std::vector<std::string> texts;
        if (hits.ok())
            for (const KnowledgeHit& hit : *hits)
                texts.push_back(hit.text);
        return texts;
    }

  private:
    DbHandle db_;
    std::shared_ptr<AiState> state_;
    AppHandle app_;
};

}  // namespace

std::unique_ptr<CoachPlaybook> knowledge_playbook(const DbHandle& db, std::shared_ptr<AiState> state,
                                                  const AppHandle& app) {
    return std::make_unique<KnowledgePlaybook>(db, std::move(state), app);
}

// One earlier turn by the salesperson, "Hi", and the message "Help" end the prompt with
// "Salesperson: Hi\nSalesperson: Help\nCoach:". The new message is added here as the last turn, so
// a history that already held it would show it twice.
std::string coach_prompt(std::string_view message, const std::vector<CoachTurn>& history,
                         const std::vector<std::string>& passages) {
    std::string prompt(kCoachInstruction);
    // Without passages the intro and the end marker are left out as well, so the model isn't told
    // of a playbook that isn't there. coach_reply also relies on this to measure the shortest form
    // of the prompt.
    if (!passages.empty()) {
        prompt += kPlaybookIntro;
        for (const std::string& passage : passages) {
            prompt += trim_unicode_white_space(passage);
            prompt += "\n\n";
        }
        prompt += "--- End playbook ---\n";
    }
    prompt += "\n\n";
    for (const CoachTurn& turn : history) {
        // Only the exact role "assistant" is labelled as the coach; every other role counts as the
        // salesperson.
        prompt += turn.role == "assistant" ? "Coach: " : "Salesperson: ";
        prompt += turn.content;
        prompt += '\n';
    }
    prompt += "Salesperson: ";
    prompt += message;
    prompt += "\nCoach:";
    return prompt;
}

// Readiness is settled before the blocking task starts, and inside the task the model is obtained
// before the passages are searched. An error at any of these steps ends the reply, whereas a
// search without results only shortens the prompt.
Result<std::string> coach_reply(CoachPlaybook& playbook, const AssistantModelSource& source,
                                std::string_view message, const std::vector<CoachTurn>& history) {
    QV_TRY_ASSIGN(bool has_sources, playbook.has_sources());
    // Without coach material the embedding model isn't needed, so general advice works even where
    // that model can't be made ready.
    if (has_sources) QV_TRY_STATUS(playbook.prepare());
    // The task copies the message but holds references to the playbook, the model source and the
    // history, so those three have to outlive it.
    return Runtime::instance().run_blocking<std::string>(
        "coach", codes::kInference,
        [&playbook, &source, has_sources, message = std::string(message), &history]() -> Result<std::string> {
            QV_TRY_ASSIGN(AssistantModel model, source());
            // The passages only lengthen the prompt: one too long without them is refused before the
            // knowledge base embeds the whole message to search for them.
            if (has_sources && model.check_length)
                QV_TRY_STATUS(model.check_length(coach_prompt(message, history, {})));
            // The search is skipped when there are no sources, because prepare was then not called
            // either.
            const std::vector<std::string> passages =
                has_sources ? playbook.passages(message) : std::vector<std::string>();
            QV_TRY_ASSIGN(std::string reply,
                          model.generate(coach_prompt(message, history, passages), 0.7f, 512));
            // Trimming serves only this test for a blank reply; any other reply is returned with
            // its white space as generated.
            if (trim_unicode_white_space(reply).empty()) return std::string(kAskMore);
            return reply;
        });
}

}  // namespace quorvel
