// Answers that need several queries: the model plans up to six questions, each is answered by the SQL
// generator (failures skipped), and the model writes one answer from the figures that worked. The planner
// and the figure tables are shared with reports.
#pragma once

#include "assistant/pool_answers.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr size_t kPlannedQuestions = 6;
inline constexpr size_t kFigureRows = 15;

std::string planning_prompt(const std::vector<SchemaTable>& tables, std::string_view request);
// Per line: trimmed, everything before the first letter (ASCII, or alphabetic above U+00A9) dropped,
// trimmed again, kept when longer than 5 bytes; at most six.
std::vector<std::string> read_plan(std::string_view reply);
// INFERENCE_ERROR "couldn't plan the report" when no line is usable.
Result<std::vector<std::string>> plan_report_questions(const AssistantModel& model,
                                                       const std::vector<SchemaTable>& tables,
                                                       std::string_view request);

// The header, at most 15 rows and "… ({} more rows)".
std::string format_result_table(const AnswerStep& step);
// For each step "\n### {question}\n{table}\n".
std::string figures_text(const std::vector<AnswerStep>& steps);

// Each question through the generator with no history; the ones that ran, in order. `before_each` sees
// each question before it is asked.
std::vector<AnswerStep> compute_steps(const AssistantModel& model, PoolQueryEngine& pools,
                                      const std::vector<std::string>& questions,
                                      const SqlGenerationOptions& options,
                                      const std::function<void(const std::string&)>& before_each = {});

std::string deep_answer_prompt(std::string_view question, const std::vector<AnswerStep>& steps);

Result<DataAnswer> answer_deep_question(const AssistantModelSource& source,
                                        const std::filesystem::path& pools_folder,
                                        const std::vector<std::string>& pool_ids, std::string_view question,
                                        const SqlGenerationOptions& options = {});

}  // namespace quorvel
