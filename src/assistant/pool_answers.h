// Questions about data pools answered by the local model: the checked SQL generator writes and runs one
// query over the pools attached read-only, and the model narrates the result using only its figures.
// Also the pieces that deep answers, reports and charts share: the selected-pool check, the answer
// records (stored formats, members in declaration order) and opening the selected pools.
#pragma once

#include "assistant/assistant_model.h"
#include "core/db_handle.h"
#include "data_pool/query.h"
#include "data_pool/sql_generator.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One computed figure of a deep answer or a report.
struct AnswerStep {
    std::string question;
    std::string sql;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

struct DataAnswer {
    std::string sql;  // empty for a deep answer
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    bool truncated = false;
    std::string answer;
    std::vector<AnswerStep> steps;  // empty for a single question
};

nlohmann::ordered_json answer_step_to_json(const AnswerStep& step);
// {sql, columns, rows, truncated, answer, steps}.
nlohmann::ordered_json data_answer_to_json(const DataAnswer& answer);

// The PriorTurn record {question, sql}; the reader's refusal, or nothing.
std::optional<std::string> read_prior_turn(const nlohmann::ordered_json& value, PriorTurn& turn);

// VALIDATION_ERROR "select at least one data pool" for none, "a selected data pool no longer exists" at
// the first id without a data_pools row (or whose lookup fails).
Status check_selected_pools(sqlite3* db, const std::vector<std::string>& pool_ids);
// Locks the database for the check alone.
Status check_selected_pools_locked(const DbHandle& db, const std::vector<std::string>& pool_ids);

// The pools of `pools_folder` attached in the order given (repeats dropped); ids are checked first.
Result<PoolQueryEngine> open_selected_pools(const std::filesystem::path& pools_folder,
                                            const std::vector<std::string>& pool_ids);

// The result as prompt text: the header, at most `max_rows` rows, and "… ({} more rows)" past them.
std::string result_table_text(const std::vector<std::string>& columns,
                              const std::vector<std::vector<std::string>>& rows, size_t max_rows);

inline constexpr size_t kNarrationRows = 30;

std::string narration_prompt(std::string_view question, const GeneratedQuery& query);
// The narration, or a fixed sentence when the model said nothing.
Result<std::string> narrate_query_result(const AssistantModel& model, std::string_view question,
                                         const GeneratedQuery& query);

struct PoolQuestion {
    std::vector<std::string> pool_ids;
    std::string question;
    std::vector<PriorTurn> history;
};

// The blocking part of a pool question: model, pools, SQL (with the generator's one retry), narration.
Result<DataAnswer> answer_pool_question(const AssistantModelSource& source,
                                        const std::filesystem::path& pools_folder,
                                        const PoolQuestion& request,
                                        const SqlGenerationOptions& options = {});

}  // namespace quorvel
