// The small-talk prompt and reply.
#include "assistant/small_talk.h"

#include "core/json_record.h"
#include "core/white_space.h"

namespace quorvel {

namespace {

namespace jr = json_record;

// Answers small talk by completing one plain-text prompt. small_talk_prompt joins the fixed
// instruction, the latest turns and the new message, and ends on an open "Assistant:" label for
// the model to continue. assistant_chat runs it and swaps a blank reply for the greeting.
constexpr std::string_view kSmallTalkInstruction =
    "You are the assistant inside a sales app. You can answer questions about the user's own sales data, "
    "generate reports, and draft outreach emails - all locally on their machine. Reply briefly and warmly to "
    "greetings and small talk, and where it helps, point them to what you can do. Keep it to a sentence or "
    "two. Never invent data about their accounts, deals or numbers.";

constexpr std::string_view kGreeting = "Hi! Ask me about your sales data, or I can draft outreach for you.";

}  // namespace

std::optional<std::string> read_coach_turn(const nlohmann::ordered_json& value, CoachTurn& turn) {
    return jr::read_record(value, "CoachTurn",
                           {{"role", jr::text(turn.role)}, {"content", jr::text(turn.content)}});
}

std::string small_talk_prompt(std::string_view message, const std::vector<CoachTurn>& history) {
    std::string prompt(kSmallTalkInstruction);
    prompt += "\n\n";
    // Index of the first turn kept: with a limit of 4, 6 turns start at 2 and 3 turns at 0. The
    // sizes are compared first because an unsigned subtraction would wrap.
    const size_t first = history.size() > kSmallTalkTurns ? history.size() - kSmallTalkTurns : 0;
    for (size_t i = first; i < history.size(); ++i) {
        prompt += history[i].role == "assistant" ? "Assistant: " : "User: ";
        prompt += history[i].content;
        prompt += '\n';
    }
    // The new message is added here, so a history that already ends with it would show it twice.
    prompt += "User: ";
    prompt += message;
    prompt += "\nAssistant:";
    return prompt;
}

Result<std::string> assistant_chat(const AssistantModel& model, std::string_view message,
                                   const std::vector<CoachTurn>& history) {
    QV_TRY_ASSIGN(std::string reply, model.generate(small_talk_prompt(message, history),
                                                    kSmallTalkTemperature, kSmallTalkMaxTokens));
    // Only the test uses the trimmed text; a reply with content is returned with its blanks.
    if (trim_unicode_white_space(reply).empty()) return std::string(kGreeting);
    return reply;
}

}  // namespace quorvel
