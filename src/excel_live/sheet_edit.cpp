// Proposing cell edits from a query over the sheet's copy, and writing the accepted ones.
#include "excel_live/sheet_edit.h"

#include "core/ascii_case.h"
#include "core/clock.h"
#include "core/json_record.h"
#include "core/runtime.h"
#include "core/white_space.h"
#include "excel_live/live_review.h"
#include "excel_live/live_sheet.h"
#include "export/xlsx_book.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>

namespace quorvel {

namespace {

namespace jr = json_record;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An optional sign, digits with an optional decimal point (at least one digit), an optional exponent;
// the written forms of infinity and not-a-number do not count.
std::optional<double> read_float(const std::string& text) {
    std::size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && is_digit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < n && is_digit(text[i]))
            ++i, ++exponent;
        if (exponent == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0;
    auto [end, ec] = std::from_chars(begin, text.data() + n, value);
    if (ec != std::errc() || end != text.data() + n || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::vector<std::string> grid_headings(const Grid& grid) {
    std::vector<std::string> headings;
    if (grid.empty()) return headings;
    for (const GridCell& cell : grid.front())
        headings.push_back(cell.is_string() ? trimmed_copy(cell.get_ref<const std::string&>())
                                            : std::string());
    return headings;
}

const GridCell* cell_at(const Grid& grid, std::size_t row_index, std::size_t col) {
    if (row_index >= grid.size() || col >= grid[row_index].size()) return nullptr;
    return &grid[row_index][col];
}

}  // namespace

nlohmann::ordered_json proposed_cell_to_json(const ProposedCell& cell) {
    nlohmann::ordered_json out;
    out["addr"] = cell.addr;
    out["row"] = cell.row;
    out["col"] = cell.col;
    out["id"] = cell.id;
    out["label"] = cell.label ? nlohmann::ordered_json(*cell.label) : nlohmann::ordered_json(nullptr);
    out["field"] = cell.field;
    out["old"] = jr::from_generic(cell.old_value);
    out["new"] = jr::from_generic(cell.new_value);
    return out;
}

std::optional<std::string> read_proposed_cell(const nlohmann::ordered_json& value, ProposedCell& cell) {
    return jr::read_record(value, "ProposedCell",
                           {{"addr", jr::text(cell.addr)},
                            {"row", jr::unsigned64(cell.row)},
                            {"col", jr::unsigned64(cell.col)},
                            {"id", jr::text(cell.id)},
                            {"label", jr::optional_text(cell.label), jr::Absence::Optional},
                            {"field", jr::text(cell.field)},
                            {"old", jr::any_value(cell.old_value)},
                            {"new", jr::any_value(cell.new_value)}});
}

nlohmann::ordered_json edit_proposal_to_json(const EditProposal& proposal) {
    nlohmann::ordered_json out;
    out["sql"] = proposal.sql;
    out["changes"] = nlohmann::ordered_json::array();
    for (const ProposedCell& cell : proposal.changes)
        out["changes"].push_back(proposed_cell_to_json(cell));
    out["records"] = proposal.records;
    out["ignored_columns"] = proposal.ignored_columns;
    return out;
}

std::string change_request(std::string_view instruction) {
    std::string text = trimmed_copy(instruction);
    for (char& c : text)
        if (c == '"') c = '\'';
    return "Change request: \"" + text +
           "\"\n"
           "Do not answer the request. Write a query that returns the rows this change applies to, with the "
           "\"Id\" column first, then for each column the request changes, the NEW value under that "
           "column's exact name, for example: SELECT \"Id\", 'Closed Lost' AS \"StageName\" FROM ... WHERE "
           ".... Return only the rows that should change, and only the columns that change. The Id column "
           "is required here even though Ids are usually avoided.";
}

std::optional<std::size_t> find_heading_ignore_case(const std::vector<std::string>& headings,
                                                    std::string_view wanted) {
    const std::string name = trimmed_copy(wanted);
    for (std::size_t i = 0; i < headings.size(); ++i)
        if (!headings[i].empty() && ascii_iequals(headings[i], name)) return i;
    return std::nullopt;
}

nlohmann::json proposed_value(const nlohmann::json& old, const std::string& text) {
    const std::string clean = trimmed_copy(text);
    if (clean.empty()) return nullptr;
    if (old.is_boolean()) {
        const std::string lower = ascii_lowered(clean);
        if (lower == "true") return true;
        if (lower == "false") return false;
    }
    if (old.is_number())
        if (auto number = read_float(clean)) return *number;
    return text;
}

Result<EditProposal> match_edit_query(const Grid& grid, const GeneratedQuery& query) {
    const std::vector<std::string> headings = grid_headings(grid);
    auto sheet_id = find_heading_ignore_case(headings, "Id");
    if (!sheet_id)
        return make_app_error(codes::kValidation,
                              "This sheet has no Id column, so edits cannot be matched to rows");
    std::optional<std::size_t> query_id;
    for (std::size_t i = 0; i < query.columns.size() && !query_id; ++i)
        if (ascii_iequals(trimmed_copy(query.columns[i]), "Id")) query_id = i;
    if (!query_id)
        return make_app_error(
            codes::kValidation,
            "The model did not say which rows to change. Try naming the records more plainly.");

    std::optional<std::size_t> label;
    for (const char* name : LABEL_HEADINGS)
        if ((label = find_heading_ignore_case(headings, name))) break;

    // The Id text as the cell holds it; of two rows with the same text the lower one wins.
    std::map<std::string, std::size_t> index;
    for (std::size_t r = 1; r < grid.size(); ++r) {
        const GridCell* cell = cell_at(grid, r, *sheet_id);
        if (cell && cell->is_string() && !cell->get_ref<const std::string&>().empty())
            index[cell->get<std::string>()] = r;
    }

    EditProposal proposal;
    proposal.sql = query.sql;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // query column, sheet column
    for (std::size_t i = 0; i < query.columns.size(); ++i) {
        if (i == *query_id) continue;
        auto column = find_heading_ignore_case(headings, query.columns[i]);
        if (column && *column != *sheet_id)
            pairs.emplace_back(i, *column);
        else
            proposal.ignored_columns.push_back(query.columns[i]);
    }

    std::set<std::size_t> handled;
    for (const std::vector<std::string>& result_row : query.rows) {
        if (*query_id >= result_row.size()) continue;
        const std::string id = trimmed_copy(result_row[*query_id]);
        auto found = index.find(id);
        if (found == index.end() || !handled.insert(found->second).second) continue;
        const std::size_t r = found->second;
        ++proposal.records;
        for (const auto& [query_col, sheet_col] : pairs) {
            const GridCell* present = cell_at(grid, r, sheet_col);
            const nlohmann::json old = present ? *present : nlohmann::json();
            const std::string text = query_col < result_row.size() ? result_row[query_col] : std::string();
            nlohmann::json value = proposed_value(old, text);
            if (cells_equal(old, value)) continue;
            ProposedCell cell;
            cell.addr = column_letters(sheet_col) + std::to_string(r + 1);
            cell.row = r + 1;
            cell.col = sheet_col;
            cell.id = id;
            if (label)
                if (const GridCell* named = cell_at(grid, r, *label); named && named->is_string())
                    cell.label = named->get<std::string>();
            cell.field = headings[sheet_col];
            cell.old_value = old;
            cell.new_value = std::move(value);
            proposal.changes.push_back(std::move(cell));
        }
    }
    if (proposal.changes.size() > MAX_EDIT_CELLS)
        return make_app_error_owned(codes::kValidation,
                                    "That would change " + std::to_string(proposal.changes.size()) +
                                        " cells, more than the " + std::to_string(MAX_EDIT_CELLS) +
                                        " Quorvel allows in one edit. Try a narrower request.");
    return proposal;
}

Result<EditProposal> propose_sheet_edit(const AssistantModelSource& source,
                                        const std::filesystem::path& temp_dir, const std::string& sheet,
                                        SheetTextTable table, const std::string& instruction,
                                        const Grid& grid, const SqlGenerationOptions& options) {
    QV_TRY_ASSIGN(SheetCopy copy, SheetCopy::create(temp_dir, sheet, std::move(table)));
    QV_TRY_ASSIGN(AssistantModel model, source());
    ModelSqlWriter writer(model);
    PoolSource pool = SingleFilePool{copy.path()};
    QV_TRY_ASSIGN(GeneratedQuery query,
                  generate_pool_sql(writer, pool, copy.tables(), change_request(instruction), {}, options));
    return match_edit_query(grid, query);
}

Result<EditProposal> excel_live_propose_edit(const SheetAssistantEnv& env, const std::string& workbook,
                                             const std::string& sheet, const std::string& instruction) {
    QV_TRY_ASSIGN(Grid grid, read_sheet_for_assistant(env, workbook, sheet));
    SheetTextTable table = sheet_text_table(grid);
    if (table.rows.empty()) return make_app_error(codes::kValidation, "The sheet has no rows to edit");
    return Runtime::instance().run_blocking<EditProposal>(
        "edit", codes::kInference,
        [&env, &sheet, &instruction, table = std::move(table), grid = std::move(grid)]() mutable {
            return propose_sheet_edit(env.model, env.temp_dir, sheet, std::move(table), instruction, grid,
                                      env.options);
        });
}

BridgeJson cells_still_holding(const Grid& grid, const std::vector<ProposedCell>& cells) {
    BridgeJson out = BridgeJson::array();
    for (const ProposedCell& cell : cells) {
        if (ascii_iequals(trimmed_copy(cell.field), "Id")) continue;
        auto row = find_row_by_id(grid, cell.id);
        if (!row) continue;
        auto col = find_column(grid, cell.field);
        if (!col) continue;
        const GridCell* present = cell_at(grid, *row - 1, *col);
        if (!cells_equal(present ? *present : nlohmann::json(), cell.old_value)) continue;
        out.push_back(BridgeJson{{"a", column_letters(*col) + std::to_string(*row)},
                                 {"v", jr::from_generic(cell.new_value)}});
    }
    return out;
}

Result<ApplyEditResult> excel_live_apply_edit(const BridgeCall& bridge, const std::string& workbook,
                                              const std::string& sheet,
                                              const std::vector<ProposedCell>& cells) {
    // The snapshot's lock from the read to the write, as for a take or a rebase: their writes never
    // run beside this one (each closes what a killed write left open in the office, see the bridge).
    std::optional<SnapshotLock> held;
    QV_TRY_ASSIGN(LiveSheet live, read_live_sheet_locked(bridge, workbook, sheet, std::nullopt, held));
    BridgeJson writes = cells_still_holding(live.grid, cells);
    const std::uint64_t written = writes.size();
    if (written == 0) return ApplyEditResult{0, cells.size()};
    QV_TRY_STATUS(
        run_bridge_task(bridge, "setCells",
                        BridgeJson{{"workbook", workbook}, {"sheet", sheet}, {"cells", std::move(writes)}}));
    return ApplyEditResult{written, cells.size() - written};
}

}  // namespace quorvel
