// The classification prompt and its reply rule.
#include "assistant/classification.h"

#include "assistant/assistant_text.h"

#include <array>

namespace quorvel {

namespace {

// The text ends with "Message: " so that the salesperson's words follow straight on. Its six
// upper-case words are the entries of kCategories once a reply is lower-cased, so a new category
// has to be added here and in both arrays below, and in category_for_selection if it works without
// a pool.
constexpr std::string_view kInstruction =
    "Classify the salesperson's message into exactly one category, replying with ONLY that word:\n"
    "- DATA: a specific question answerable by a single query - a list, a total, a count, who/what/how many, "
    "\"my 3 largest deals\", \"total by stage\".\n"
    "- DEEP: an open or advisory question that is best answered by looking at the data several ways - \"what "
    "should I focus on?\", \"where should I spend my time?\", \"what's at risk?\", \"how does my pipeline "
    "look?\", \"what stands out?\".\n"
    "- REPORT: ONLY when they explicitly ask for a report, summary, overview, briefing or write-up (a "
    "document). The words matter.\n"
    "- DRAFT: a request to write outreach - an email, message, call script or similar.\n"
    "- CHART: a request to plot, chart, graph or visualise their data.\n"
    "- CHAT: greetings, thanks, small talk, or a question about you the assistant (what you can do, help). "
    "Anything that is NOT about their records or writing outreach.\n"
    "\n"
    "Examples:\n"
    "\"Hello\" -> CHAT\n"
    "\"thanks!\" -> CHAT\n"
    "\"what can you do?\" -> CHAT\n"
    "\"What are my 3 largest open opportunities?\" -> DATA\n"
    "\"Total amount by stage\" -> DATA\n"
    "\"How many open opps do I have?\" -> DATA\n"
    "\"Plot my top 5 opportunities\" -> CHART\n"
    "\"Chart total amount by stage\" -> CHART\n"
    "\"Show me a graph of pipeline by month\" -> CHART\n"
    "\"What should I focus on next?\" -> DEEP\n"
    "\"Where should I spend my time this week?\" -> DEEP\n"
    "\"What's at risk in my pipeline?\" -> DEEP\n"
    "\"Give me a summary of my pipeline\" -> REPORT\n"
    "\"Write me a pipeline report\" -> REPORT\n"
    "\"Email the contact at Acme about pricing\" -> DRAFT\n"
    "\n"
    "If torn between DATA and DEEP, pick DATA for a single specific ask, DEEP for open advice. If torn "
    "between "
    "DEEP and REPORT, pick REPORT only when they asked for a document.\n"
    "\n"
    "Message: ";

// These are compared with the reply's whole first word, so at most one can match and their order
// has no effect. The order of kSearchOrder does matter, and it leaves out "data" because that is
// the result anyway when nothing is found.
constexpr std::array<std::string_view, 6> kCategories = {"data", "deep", "report", "draft", "chart", "chat"};
// The order in which a reply is searched when its first word is no category.
constexpr std::array<std::string_view, 5> kSearchOrder = {"draft", "report", "chart", "chat", "deep"};

// Bytes of a multi-byte UTF-8 character fall outside both ranges, so such a character ends a word
// instead of joining it, whatever the locale.
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// The closing "Category:" leaves the model to continue with the category word, which is what
// read_category expects to meet first.
std::string classification_prompt(std::string_view message) {
    std::string prompt(kInstruction);
    prompt += message;
    prompt += "\n\nCategory:";
    return prompt;
}

std::string read_category(std::string_view reply) {
    const std::string lowered = unicode_full_lowercase(reply);
    size_t start = 0;
    while (start < lowered.size() && !is_ascii_letter(lowered[start]))
        ++start;
    size_t end = start;
    while (end < lowered.size() && is_ascii_letter(lowered[end]))
        ++end;
    const std::string_view first = std::string_view(lowered).substr(start, end - start);
    for (std::string_view category : kCategories)
        if (first == category) return std::string(category);
    // This matches inside words too, so "charts" still gives "chart". When several categories
    // occur, the search order decides and not their place in the reply: "a chart for the report"
    // gives "report".
    for (std::string_view category : kSearchOrder)
        if (lowered.find(category) != std::string::npos) return std::string(category);
    return "data";
}

// Callers have to handle "needs_pool" as a seventh value besides the six categories.
std::string category_for_selection(const std::string& category, bool has_pool) {
    if (has_pool || category == "chat" || category == "draft") return category;
    return "needs_pool";
}

Result<std::string> classify_assistant_message(const AssistantModel& model, std::string_view message,
                                               bool has_pool) {
    // A failed generation is returned as the error it is; the "data" fallback covers only replies
    // that were produced but not understood.
    QV_TRY_ASSIGN(std::string reply,
                  model.generate(classification_prompt(message), kClassifyTemperature, kClassifyMaxTokens));
    return category_for_selection(read_category(reply), has_pool);
}

}  // namespace quorvel
