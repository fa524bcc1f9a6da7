// Pool questions and their narration.
#include "assistant/pool_answers.h"

#include "assistant/prompt_fill.h"
#include "core/json_record.h"
#include "data_pool/pool_paths.h"

#include <algorithm>

namespace quorvel {

namespace {

namespace jr = json_record;

// There is no blank line after {table} because result_table_text already ends its last line with a
// line feed.
constexpr std::string_view kRowsPrompt =
    "A question was asked and answered by querying the user's sales data.\n"
    "\n"
    "Question: {question}\n"
    "\n"
    "Result table:\n"
    "{table}\n"
    "Answer in plain English using ONLY the figures in the result above. Every value you state MUST appear "
    "in "
    "the result. Refer to records by their name when the result has one, and never quote a Salesforce Id at "
    "the user unless they asked for it. Do not add analysis and do not show SQL.\n"
    "\n"
    "Answer:";

// Zero rows get a prompt of their own, so that the model treats them as an answer and doesn't
// report an error or missing data.
constexpr std::string_view kNoRowsPrompt =
    "A question was asked and answered by querying the user's sales data.\n"
    "\n"
    "Question: {question}\n"
    "\n"
    "The query ran successfully and found NO matching records (zero rows). This is a valid, complete answer, "
    "not an error and not missing data.\n"
    "\n"
    "Reply in ONE short sentence that plainly states nothing matched, phrased for this specific question "
    "(for "
    "example \"None of your opportunities are owned by inactive users.\"). Do not mention tables, columns, "
    "rows, queries, or SQL.\n"
    "\n"
    "Answer:";

// One filler serves both templates: kNoRowsPrompt has no {table}, so the default empty table has
// nowhere to appear.
std::string fill_prompt(std::string_view templ, std::string_view question, std::string_view table = {}) {
    return fill_placeholders(templ, {{"{question}", question}, {"{table}", table}});
}

// Starting from an explicit array makes a result without rows come out as [] and not as null.
nlohmann::ordered_json rows_to_json(const std::vector<std::vector<std::string>>& rows) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& row : rows)
        out.push_back(row);
    return out;
}

}  // namespace

// ordered_json keeps keys in the order they are inserted, so moving these assignments would change
// the stored format.
nlohmann::ordered_json answer_step_to_json(const AnswerStep& step) {
    nlohmann::ordered_json out;
    out["question"] = step.question;
    out["sql"] = step.sql;
    out["columns"] = step.columns;
    out["rows"] = rows_to_json(step.rows);
    return out;
}

nlohmann::ordered_json data_answer_to_json(const DataAnswer& answer) {
    nlohmann::ordered_json out;
    out["sql"] = answer.sql;
    out["columns"] = answer.columns;
    out["rows"] = rows_to_json(answer.rows);
    out["truncated"] = answer.truncated;
    out["answer"] = answer.answer;
    // Set to an array before the loop, so that an answer without steps is stored with "steps": []
    // instead of null.
    out["steps"] = nlohmann::ordered_json::array();
    for (const AnswerStep& step : answer.steps)
        out["steps"].push_back(answer_step_to_json(step));
    return out;
}

std::optional<std::string> read_prior_turn(const nlohmann::ordered_json& value, PriorTurn& turn) {
    return jr::read_record(value, "PriorTurn",
                           {{"question", jr::text(turn.question)}, {"sql", jr::text(turn.sql)}});
}

// A failed lookup is reported like a missing pool, so the caller can't tell the two apart by the
// message. The check stops at the first bad id and doesn't look at the ones after it.
Status check_selected_pools(sqlite3* db, const std::vector<std::string>& pool_ids) {
    if (pool_ids.empty()) return make_app_error(codes::kValidation, "select at least one data pool");
    for (const std::string& id : pool_ids) {
        bool found = false;
        const Status lookup =
            db_query(db, "SELECT 1 FROM data_pools WHERE id = ?1", {id}, [&](Statement&) { found = true; });
        if (!lookup.ok() || !found)
            return make_app_error(codes::kValidation, "a selected data pool no longer exists");
    }
    return ok_status();
}

// The guard is released on return, so the lock isn't held during the slow work that follows with
// the model. A pool could therefore be deleted after the check, and opening it has to be able to
// fail on its own.
Status check_selected_pools_locked(const DbHandle& db, const std::vector<std::string>& pool_ids) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    return check_selected_pools(guard, pool_ids);
}

// The ids "a", "b", "a" give two files, a then b: the first occurrence keeps its place and no file
// is passed on twice. One refused id fails the whole call before any file is opened.
Result<PoolQueryEngine> open_selected_pools(const std::filesystem::path& pools_folder,
                                            const std::vector<std::string>& pool_ids) {
    std::vector<std::string> unique;
    for (const std::string& id : pool_ids)
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    std::vector<std::filesystem::path> files;
    for (const std::string& id : unique) {
        // The id becomes part of a file path on the next line, so it has to pass the check first.
        QV_TRY_STATUS(check_pool_id(id));
        files.push_back(pool_file_path(pools_folder, id));
    }
    return open_pool_files(files);
}

// With 32 rows and a limit of 30, the text has the header, 30 rows and "… (2 more rows)". The last
// line tells the model that the table was cut. Columns and values are joined with " | " as they
// are, without padding or escaping.
std::string result_table_text(const std::vector<std::string>& columns,
                              const std::vector<std::vector<std::string>>& rows, size_t max_rows) {
    auto join = [](const std::vector<std::string>& values) {
        std::string line;
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) line += " | ";
            line += values[i];
        }
        return line + "\n";
    };
    std::string text = join(columns);
    for (size_t i = 0; i < rows.size() && i < max_rows; ++i)
        text += join(rows[i]);
    // The subtraction is unsigned and would wrap if there were fewer rows than the limit, so it is
    // done only under this condition. The three escaped bytes are the UTF-8 form of "…".
    if (rows.size() > max_rows)
        text += "\xE2\x80\xA6 (" + std::to_string(rows.size() - max_rows) + " more rows)\n";
    return text;
}

std::string narration_prompt(std::string_view question, const GeneratedQuery& query) {
    if (query.rows.empty()) return fill_prompt(kNoRowsPrompt, question);
    return fill_prompt(kRowsPrompt, question, result_table_text(query.columns, query.rows, kNarrationRows));
}

// Whether there are rows decides three things that have to agree: the prompt, the token limit (128
// for the one sentence about no match, 512 otherwise) and the sentence used when the reply is
// empty.
Result<std::string> narrate_query_result(const AssistantModel& model, std::string_view question,
                                         const GeneratedQuery& query) {
    const bool empty = query.rows.empty();
    QV_TRY_ASSIGN(std::string reply,
                  model.generate(narration_prompt(question, query), 0.3f, empty ? 128 : 512));
    if (reply.empty())
        return std::string(empty ? "Nothing in your data matches that." : "Here's what your data shows.");
    return reply;
}

// Each step needs the one before it, and the first error is returned without an answer. The same
// model writes the SQL and then the narration, and the earlier turns go only to the SQL generator,
// so the narration sees just this question and its result.
Result<DataAnswer> answer_pool_question(const AssistantModelSource& source,
                                        const std::filesystem::path& pools_folder,
                                        const PoolQuestion& request, const SqlGenerationOptions& options) {
    QV_TRY_ASSIGN(AssistantModel model, source());
    QV_TRY_ASSIGN(PoolQueryEngine pools, open_selected_pools(pools_folder, request.pool_ids));
    ModelSqlWriter writer(model);
    QV_TRY_ASSIGN(GeneratedQuery query, generate_pool_sql(writer, pools.source, pools.tables,
                                                          request.question, request.history, options));
    QV_TRY_ASSIGN(std::string narration, narrate_query_result(model, request.question, query));
    // The values are matched to the members of DataAnswer by position, so a change to that
    // struct's order has to be repeated here. The last {} is the empty list of steps.
    return DataAnswer{query.sql, query.columns, query.rows, query.truncated, std::move(narration), {}};
}

}  // namespace quorvel
