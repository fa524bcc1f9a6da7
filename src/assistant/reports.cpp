// Report templates, titles, progress and the report prompt.
#include "assistant/reports.h"

#include "assistant/assistant_text.h"
#include "assistant/deep_answers.h"
#include "assistant/prompt_fill.h"
#include "core/utf8.h"
#include "core/white_space.h"

namespace quorvel {

namespace {

// Turns a report request into a title, a set of computed figures and a narrative written from
// them. build_report takes the title and questions from a fixed template or gets them through the
// model, has compute_steps work the questions out against the opened pools, and then sends the
// figures back to the model in a second prompt. Steps are announced as events along the way. A
// failure to get the model, the pools, the questions or the narrative ends the report; a failed
// title does not.
constexpr std::string_view kTitlePrompt =
    "Give a short title (3 to 6 words) for a sales report answering the request below. Reply with ONLY the "
    "title - no quotes, no punctuation at the end, no explanation.\n"
    "\n"
    "Request: {request}\n"
    "\n"
    "Title:";

// The names in braces must match the keys passed in report_prompt, as {request} must in
// report_title_prompt. A name changed on one side only would reach the model as literal text.
constexpr std::string_view kReportPrompt =
    "Write a concise, well-structured management report titled \"{title}\" for a sales manager, using ONLY "
    "the figures below. Every number you state MUST appear in the figures - never invent data. Use short "
    "sections with headings and bullet points. Do not show SQL and do not add a preamble about being an AI.\n"
    "\n"
    "Start directly with the first section. Do NOT repeat the title as a heading - it is already displayed "
    "above your text, so repeating it shows it to the reader twice.\n"
    "\n"
    "Figures:\n"
    "{figures}\n"
    "\n"
    "Report:";

constexpr std::string_view kWritingStep = "Writing the report\xE2\x80\xA6";
// The first two limits decide whether the model's title is accepted; the third cuts the request
// that stands in for a rejected one.
constexpr size_t kTitleCodePoints = 60, kTitleWords = 10, kRequestTitleCodePoints = 48;

void announce_step(const AppHandle& app, std::string_view step) {
    nlohmann::ordered_json payload;
    payload["step"] = step;
    (void)emit_json_event(app, "report:progress", payload);
}

// Counts the steps from blank to non-blank, so repeated, leading and trailing blanks add nothing:
// "  Q3  sales " gives 2, and blank text gives 0.
size_t word_count(std::string_view text) {
    size_t words = 0, pos = 0;
    bool in_word = false;
    while (pos < text.size()) {
        const bool blank = is_unicode_white_space(utf8_next(text, pos));
        if (!blank && !in_word) ++words;
        in_word = !blank;
    }
    return words;
}

}  // namespace

nlohmann::ordered_json report_result_to_json(const ReportResult& report) {
    nlohmann::ordered_json out;
    out["title"] = report.title;
    out["narrative"] = report.narrative;
    // Set as an array before the loop, so a report without steps still carries "metrics" as []
    // instead of lacking the key.
    out["metrics"] = nlohmann::ordered_json::array();
    for (const AnswerStep& step : report.metrics)
        out["metrics"].push_back(answer_step_to_json(step));
    return out;
}

// The id and title of the result are views of string literals, so they stay valid after the id
// passed in is gone.
Result<ReportTemplate> find_report_template(std::string_view id) {
    if (id == "pipeline_summary")
        return ReportTemplate{
            "pipeline_summary",
            "Pipeline summary",
            {"What is the total amount across all rows?", "What is the total amount grouped by stage?",
             "How many rows are there for each stage?", "What are the 5 largest opportunities by amount?"}};
    if (id == "activity_report")
        return ReportTemplate{
            "activity_report",
            "Activity report",
            {"How many rows are there in total?", "What is the count of rows grouped by owner?",
             "What is the total amount grouped by owner?", "What are the 5 most recent rows by date?"}};
    if (id == "win_loss")
        return ReportTemplate{
            "win_loss",
            "Win/loss analysis",
            {"How many rows are Closed Won versus Closed Lost?", "What is the total amount for Closed Won?",
             "What is the total amount for Closed Lost?", "What is the average amount for Closed Won?"}};
    return make_app_error(codes::kValidation, "unknown report template");
}

std::string report_title_prompt(std::string_view request) {
    return fill_placeholders(kTitlePrompt, {{"{request}", request}});
}

std::string report_title(std::string_view reply, std::string_view request) {
    // Without a newline, find gives npos and substr takes the whole reply. An empty reply leaves
    // an empty line, which ends in the fallback to the request.
    std::string_view line = reply.substr(0, reply.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_white_space(line);
    const std::string_view marks = "\"'#*.";
    // Only marks at the two ends go: **"Q3 Wins."** becomes Q3 Wins, while a mark between words
    // stays. The empty test comes first because a line made of marks alone runs out here.
    while (!line.empty() && marks.find(line.front()) != std::string_view::npos)
        line.remove_prefix(1);
    while (!line.empty() && marks.find(line.back()) != std::string_view::npos)
        line.remove_suffix(1);
    // Removing a mark can expose a blank, as in "# Q3 Wins", so the line is trimmed again before
    // it is measured.
    line = trim_unicode_white_space(line);
    if (!line.empty() && code_point_count(line) <= kTitleCodePoints && word_count(line) <= kTitleWords)
        return std::string(line);
    return cut_code_points(request, kRequestTitleCodePoints);
}

std::string report_prompt(std::string_view title, const std::vector<AnswerStep>& steps) {
    return fill_placeholders(kReportPrompt, {{"{title}", title}, {"{figures}", figures_text(steps)}});
}

Result<ReportResult> build_report(const AssistantModelSource& source, const AppHandle& app,
                                  const std::filesystem::path& pools_folder, const ReportRequest& request,
                                  const SqlGenerationOptions& options) {
    QV_TRY_ASSIGN(AssistantModel model, source());
    QV_TRY_ASSIGN(PoolQueryEngine pools, open_selected_pools(pools_folder, request.pool_ids));
    ReportResult report;
    std::vector<std::string> questions;
    if (request.template_id) {
        // When a template id and a free request are both given, the template wins and the request
        // is not used.
        QV_TRY_ASSIGN(ReportTemplate chosen, find_report_template(*request.template_id));
        report.title = chosen.title;
        questions = std::move(chosen.questions);
    } else if (!request.request) {
        return make_app_error(codes::kValidation, "provide a template or a request");
    } else {
        // A failed title generation only means the request names the report.
        auto reply = model.generate(report_title_prompt(*request.request), 0.2f, 24);
        report.title = report_title(reply.ok() ? *reply : std::string(), *request.request);
        // Planning has no fallback as the title has: without questions there is nothing to
        // compute, so its error is returned.
        QV_TRY_ASSIGN(questions, plan_report_questions(model, pools.tables, *request.request));
    }
    report.metrics =
        compute_steps(model, pools, questions, options, [&](const std::string& q) { announce_step(app, q); });
    // Stops before the writing step, whose prompt allows only the figures listed and would have
    // none to offer.
    if (report.metrics.empty())
        return make_app_error(codes::kInference,
                              "couldn't compute any figures for this report - the data may not fit it");
    announce_step(app, kWritingStep);
    QV_TRY_ASSIGN(std::string reply, model.generate(report_prompt(report.title, report.metrics), 0.4f, 1024));
    // An empty reply still returns the report, so the figures already computed reach the caller.
    report.narrative = reply.empty() ? "The report could not be generated." : reply;
    return report;
}

}  // namespace quorvel
