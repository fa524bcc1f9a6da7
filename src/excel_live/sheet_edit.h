// Proposed cell edits of the sheet assistant: the model writes one read-only query over the sheet's
// temporary copy that returns the rows to change (their Id, then the new values under the columns'
// names); the rows are matched to the sheet by Id and the columns to its headings, and every cell whose
// value would change is proposed. Nothing is written until the user accepts: the apply step checks each
// cell against the sheet as it is then and writes those that still hold their old value in one bridge
// call. Nothing here writes to Salesforce or to the database.
//
// Propose fails with "VALIDATION_ERROR" kNoModelMessage, "The sheet has no rows to edit", "This sheet has
// no Id column, so edits cannot be matched to rows", "The model did not say which rows to change. Try
// naming the records more plainly.", "That would change {} cells, more than the 5000 Quorvel allows in one
// edit. Try a narrower request.", or "INFERENCE_ERROR" "edit task failed: {}"; apply with the bridge's
// errors. The sheet read's, the copy's and the generator's failures pass through.
#pragma once

#include "excel_live/sheet_assistant.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr std::size_t MAX_EDIT_CELLS = 5000;
inline constexpr const char* LABEL_HEADINGS[] = {"Name", "Subject", "CaseNumber", "Title"};

struct ProposedCell {
    std::string addr;
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    std::string id;
    std::optional<std::string> label;
    std::string field;
    nlohmann::json old_value;
    nlohmann::json new_value;
};

// {"addr", "row", "col", "id", "label", "field", "old", "new"}.
nlohmann::ordered_json proposed_cell_to_json(const ProposedCell& cell);
// The object form (any order, other members ignored, "label" may be missing) or the eight-value list.
std::optional<std::string> read_proposed_cell(const nlohmann::ordered_json& value, ProposedCell& cell);

struct EditProposal {
    std::string sql;
    std::vector<ProposedCell> changes;
    std::uint64_t records = 0;
    std::vector<std::string> ignored_columns;
};
nlohmann::ordered_json edit_proposal_to_json(const EditProposal& proposal);

struct ApplyEditResult {
    std::uint64_t written = 0;
    std::uint64_t skipped = 0;
};

// The text handed to the SQL generator in place of a question.
std::string change_request(std::string_view instruction);

// The first heading equal to the trimmed name ignoring ASCII case; empty headings never match.
std::optional<std::size_t> find_heading_ignore_case(const std::vector<std::string>& headings,
                                                    std::string_view wanted);

// The new value a result text stands for in a cell holding `old`.
nlohmann::json proposed_value(const nlohmann::json& old, const std::string& text);

// Matches the query's rows and columns to the grid and lists the cells that would change.
Result<EditProposal> match_edit_query(const Grid& grid, const GeneratedQuery& query);

// The blocking part: the copy, the change request through the generator, the matching; copy deleted.
Result<EditProposal> propose_sheet_edit(const AssistantModelSource& source,
                                        const std::filesystem::path& temp_dir, const std::string& sheet,
                                        SheetTextTable table, const std::string& instruction,
                                        const Grid& grid, const SqlGenerationOptions& options = {});

Result<EditProposal> excel_live_propose_edit(const SheetAssistantEnv& env, const std::string& workbook,
                                             const std::string& sheet, const std::string& instruction);

// The cells of an accepted proposal that still hold, as the "setCells" cells ({"a", "v"}), in order.
BridgeJson cells_still_holding(const Grid& grid, const std::vector<ProposedCell>& cells);

Result<ApplyEditResult> excel_live_apply_edit(const BridgeCall& bridge, const std::string& workbook,
                                              const std::string& sheet,
                                              const std::vector<ProposedCell>& cells);

}  // namespace quorvel
