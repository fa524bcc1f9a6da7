// Planning, computing and answering from several figures.
#include "assistant/deep_answers.h"

#include "assistant/assistant_text.h"
#include "assistant/prompt_fill.h"
#include "core/utf8.h"
#include "core/white_space.h"
#include "data_pool/schema.h"

namespace quorvel {

namespace {

// {count} is filled from kPlannedQuestions, the same constant that limits read_plan, so the number
// asked for and the number kept can't drift apart. The request for one question per line is what
// the line-based reader depends on.
constexpr std::string_view kPlanningPrompt =
    "You are planning a data report. Given the request and the schema, list up to {count} specific questions "
    "to compute from the data - one per line, no numbering, no explanation. Each must be answerable by a "
    "single SQL query over the schema.\n"
    "\n"
    "Schema:\n"
    "{schema}\n"
    "\n"
    "Report request: {request}\n"
    "\n"
    "Questions:";

// The model is held to the figures above its answer, so what figures_text leaves out, such as rows
// beyond kFigureRows, is not available to it by name or value.
constexpr std::string_view kAnswerPrompt =
    "A salesperson asked: \"{question}\"\n"
    "\n"
    "Here are figures computed from THEIR data to answer it:\n"
    "{figures}\n"
    "\n"
    "Answer them directly and conversationally, using ONLY these figures - every number and name you mention "
    "must appear above. Give specific, practical guidance on where to focus and why. Refer to records by "
    "name, "
    "never by Id, and never invent data. Do NOT use a title or section headings, do not mention that figures "
    "were provided, and do not show SQL. Keep it tight and useful.\n"
    "\n"
    "Answer:";

// Digits, bullets and punctuation are refused, which lets read_plan drop list markers. Accented
// and non-Latin letters count, so a question that starts with "É" keeps its first letter.
bool is_plan_letter(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return cp > 0xA9 && is_unicode_alphabetic(cp);
}

}  // namespace

std::string planning_prompt(const std::vector<SchemaTable>& tables, std::string_view request) {
    return fill_placeholders(kPlanningPrompt, {{"{count}", std::to_string(kPlannedQuestions)},
                                               {"{schema}", describe_pool_schema(tables)},
                                               {"{request}", request}});
}

// The reply "1. Total by stage\n- Why?" gives one question: "1. " is cut off and "Total by stage"
// kept, while "Why?" has only 4 bytes and is dropped. Dropped lines don't count towards the limit,
// so blank lines or short remarks don't use up places in the plan.
std::vector<std::string> read_plan(std::string_view reply) {
    std::vector<std::string> plan;
    size_t start = 0;
    // With "<=" the last line is read even without a line feed. For "abc", end becomes 3 and start
    // 4, which is past the size and ends the loop; an empty reply gives one empty line, which is
    // then dropped.
    while (start <= reply.size() && plan.size() < kPlannedQuestions) {
        size_t end = reply.find('\n', start);
        if (end == std::string_view::npos) end = reply.size();
        std::string_view line = reply.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_unicode_white_space(line);
        // The offset starts at the end of the line, so a line without any letter, such as "---",
        // is cut to nothing and fails the length test below.
        size_t pos = 0, letter = line.size();
        while (pos < line.size()) {
            // utf8_next moves pos past the character it reads, so the start is saved first;
            // cutting at pos would lose the first letter.
            const size_t at = pos;
            if (is_plan_letter(utf8_next(line, pos))) {
                letter = at;
                break;
            }
        }
        line = trim_unicode_white_space(line.substr(letter));
        if (line.size() > 5) plan.emplace_back(line);
    }
    return plan;
}

// An empty plan becomes an error here, so callers that get a plan can count on at least one
// question.
Result<std::vector<std::string>> plan_report_questions(const AssistantModel& model,
                                                       const std::vector<SchemaTable>& tables,
                                                       std::string_view request) {
    QV_TRY_ASSIGN(std::string reply, model.generate(planning_prompt(tables, request), 0.2f, 400));
    std::vector<std::string> plan = read_plan(reply);
    if (plan.empty()) return make_app_error(codes::kInference, "couldn't plan the report");
    return plan;
}

std::string format_result_table(const AnswerStep& step) {
    return result_table_text(step.columns, step.rows, kFigureRows);
}

// The "###" heading ties each table to the question it answers, which is the only way the model
// can tell the figures apart.
std::string figures_text(const std::vector<AnswerStep>& steps) {
    std::string text;
    for (const AnswerStep& step : steps)
        text += "\n### " + step.question + "\n" + format_result_table(step) + "\n";
    return text;
}

// The result can be shorter than the list of questions, or empty, so a step has to be matched by
// its own question and not by its index. before_each is also called for questions that then fail,
// which makes it fit for progress but not for counting results.
std::vector<AnswerStep> compute_steps(const AssistantModel& model, PoolQueryEngine& pools,
                                      const std::vector<std::string>& questions,
                                      const SqlGenerationOptions& options,
                                      const std::function<void(const std::string&)>& before_each) {
    std::vector<AnswerStep> steps;
    for (const std::string& question : questions) {
        if (before_each) before_each(question);
        // Each question gets a new writer and an empty history, so no question builds on an
        // earlier one or its SQL.
        ModelSqlWriter writer(model);
        auto query = generate_pool_sql(writer, pools.source, pools.tables, question, {}, options);
        if (!query.ok()) continue;  // a question the data cannot answer adds nothing
        steps.push_back({question, query->sql, query->columns, query->rows});
    }
    return steps;
}

std::string deep_answer_prompt(std::string_view question, const std::vector<AnswerStep>& steps) {
    return fill_placeholders(kAnswerPrompt, {{"{question}", question}, {"{figures}", figures_text(steps)}});
}

// The model writes the plan, then the SQL for each question, then the answer, so a single request
// makes several generations. An error from the model source, the pools or the plan ends it at
// once, while a failed question only costs its own figure.
Result<DataAnswer> answer_deep_question(const AssistantModelSource& source,
                                        const std::filesystem::path& pools_folder,
                                        const std::vector<std::string>& pool_ids, std::string_view question,
                                        const SqlGenerationOptions& options) {
    QV_TRY_ASSIGN(AssistantModel model, source());
    QV_TRY_ASSIGN(PoolQueryEngine pools, open_selected_pools(pools_folder, pool_ids));
    QV_TRY_ASSIGN(std::vector<std::string> plan, plan_report_questions(model, pools.tables, question));
    std::vector<AnswerStep> steps = compute_steps(model, pools, plan, options);
    // Without this stop the model would be asked to answer from an empty list of figures.
    if (steps.empty())
        return make_app_error(codes::kInference,
                              "couldn't compute anything for that - the data may not fit the question");
    QV_TRY_ASSIGN(std::string reply, model.generate(deep_answer_prompt(question, steps), 0.4f, 700));
    // The record's own sql, columns and rows stay empty and truncated stays false, since the data
    // of a deep answer lies in its steps.
    DataAnswer answer;
    answer.answer = trim_unicode_white_space(reply).empty() ? "Here's what stands out in your data." : reply;
    // The steps are moved only now, because the answer prompt above still reads them.
    answer.steps = std::move(steps);
    return answer;
}

}  // namespace quorvel
