// The sheet assistant's questions: a live sheet read from the office as a table of text, copied into a
// temporary DuckDB file made for one question, queried only through the checked SQL generator (the pool
// engine's read-only, locked settings) and narrated by the local model. Nothing of a question is kept:
// the copy is deleted, with its write-ahead log, whatever the outcome.
//
// Fails with "VALIDATION_ERROR" "No AI model is set up yet. Choose one in Settings, on the Vantora tab."
// when no chat model can be restored, "The sheet has no rows to ask about" for a sheet of headings only,
// "INFERENCE_ERROR" "question task failed: {}" when the blocking task dies; the sheet read's, the copy's,
// the generator's and the model's failures pass through unchanged.
#pragma once

#include "assistant/assistant_model.h"
#include "assistant/pool_answers.h"
#include "core/app_error.h"
#include "data_pool/pool_table_builder.h"
#include "data_pool/sql_generator.h"
#include "excel_live/bridge_runner.h"
#include "excel_live/live_grid.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kNoModelMessage =
    "No AI model is set up yet. Choose one in Settings, on the Vantora tab.";

// The sheet as the copy holds it: the non-empty headings of row 1 and one row of texts per data record.
struct SheetTextTable {
    std::vector<std::string> columns;
    PoolRows rows;
};

// A record's value as the copy's text: null and missing ""; text unchanged; a whole number below 10^15
// in magnitude in plain digits; any other number as the JSON writer prints it; booleans "true"/"false";
// lists and objects as compact JSON.
std::string sheet_value_text(const nlohmann::json& value);
SheetTextTable sheet_text_table(const Grid& grid);

// A fresh "sheet.duckdb" in a new private 0700 folder of its own inside `temp_dir` (a shared /tmp lets
// others plant files in our place: make_bridge_temp_folder); the file is not made here, the folder is.
Result<std::filesystem::path> sheet_db_path(const std::filesystem::path& temp_dir);

// A temporary sheet database: made (0600) with one table named after the sheet, its schema read, and
// deleted with its companion when this goes out of scope.
class SheetCopy {
  public:
    static Result<SheetCopy> create(const std::filesystem::path& temp_dir, const std::string& sheet,
                                    SheetTextTable table);
    SheetCopy(SheetCopy&& other) noexcept;
    SheetCopy& operator=(SheetCopy&&) = delete;
    ~SheetCopy();

    const std::filesystem::path& path() const { return path_; }
    const std::vector<SchemaTable>& tables() const { return tables_; }

  private:
    explicit SheetCopy(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    std::vector<SchemaTable> tables_;
};

struct SheetQuestion {
    std::string sheet;
    SheetTextTable table;
    std::string question;
    std::vector<PriorTurn> history;
};

// The blocking part: the copy, the model, the SQL over the copy, the narration; the copy is gone after.
Result<DataAnswer> answer_sheet_question(const AssistantModelSource& source,
                                         const std::filesystem::path& temp_dir, SheetQuestion request,
                                         const SqlGenerationOptions& options = {});

// What the sheet assistant's commands reach: the office, the chosen chat model and the temporary folder.
struct SheetAssistantEnv {
    BridgeCall bridge;
    // The loaded or restored chat model's id, none when no model is set up.
    std::function<Result<std::optional<std::string>>()> restore_model;
    AssistantModelSource model;
    std::filesystem::path temp_dir;
    SqlGenerationOptions options;
};

// The command's steps: model restored, sheet read, text table, then the blocking task.
Result<DataAnswer> excel_live_ask(const SheetAssistantEnv& env, const std::string& workbook,
                                  const std::string& sheet, std::string question,
                                  std::vector<PriorTurn> history);

// The shared front part of a question and an edit: a model is set up, and the sheet's grid.
Result<Grid> read_sheet_for_assistant(const SheetAssistantEnv& env, const std::string& workbook,
                                      const std::string& sheet);

}  // namespace quorvel
