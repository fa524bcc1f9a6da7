// The sheet assistant's questions over a temporary copy of the sheet.
#include "excel_live/sheet_assistant.h"

#include "core/clock.h"
#include "core/json_record.h"
#include "core/runtime.h"
#include "core/white_space.h"
#include "data_pool/schema.h"
#include "excel_live/live_sheet.h"

#include <sys/stat.h>

#include <cmath>
#include <map>

namespace quorvel {

namespace {

namespace fs = std::filesystem;

constexpr double kPlainWholeLimit = 1e15;

std::string plain_whole_number(double value) {
    // Below 10^15 every whole double fits an int64 exactly.
    return std::to_string(static_cast<std::int64_t>(value));
}

}  // namespace

std::string sheet_value_text(const nlohmann::json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number_integer() || value.is_number_unsigned()) {
        const double magnitude = std::fabs(value.get<double>());
        if (magnitude < kPlainWholeLimit) return value.dump();
        return json_record::number_text(json_record::from_generic(value));
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < kPlainWholeLimit)
            return plain_whole_number(number);
        return json_record::number_text(number);
    }
    return json_record::to_compact_text(value);
}

SheetTextTable sheet_text_table(const Grid& grid) {
    // The same table as sheet_table's records, read straight off the grid: a heading's value is that of
    // its rightmost column the row reaches, and a blank cell is "".
    SheetTextTable out;
    if (grid.empty()) return out;
    std::vector<std::vector<std::size_t>> sources;  // per output column, its grid columns left to right
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < grid.front().size(); ++i) {
        const GridCell& cell = grid.front()[i];
        if (!cell.is_string()) continue;
        std::string heading(trim_unicode_white_space(cell.get_ref<const std::string&>()));
        if (heading.empty()) continue;
        out.columns.push_back(heading);
        auto [at, fresh] = seen.emplace(heading, sources.size());
        if (fresh) sources.emplace_back();
        sources[at->second].push_back(i);
    }
    std::vector<std::size_t> source_of;  // output column -> its heading's entry in `sources`
    for (const std::string& column : out.columns)
        source_of.push_back(seen.at(column));
    for (std::size_t r = 1; r < grid.size(); ++r) {
        const GridRow& row = grid[r];
        if (is_blank_row(row)) continue;
        std::vector<std::string> texts;
        texts.reserve(out.columns.size());
        for (std::size_t c = 0; c < out.columns.size(); ++c) {
            const GridCell* value = nullptr;
            for (std::size_t i : sources[source_of[c]])
                if (i < row.size()) value = &row[i];
            texts.push_back(!value || is_blank_cell(*value) ? std::string() : sheet_value_text(*value));
        }
        out.rows.push_back(std::move(texts));
    }
    return out;
}

Result<fs::path> sheet_db_path(const fs::path& temp_dir) {
    QV_TRY_ASSIGN(fs::path folder, make_bridge_temp_folder(temp_dir, "live"));
    return folder / "sheet.duckdb";
}

Result<SheetCopy> SheetCopy::create(const fs::path& temp_dir, const std::string& sheet,
                                    SheetTextTable table) {
    QV_TRY_ASSIGN(fs::path path, sheet_db_path(temp_dir));
    SheetCopy copy(std::move(path));
    QV_TRY_STATUS(materialise_pool_table(copy.path_, sheet, std::move(table.columns), std::move(table.rows)));
    // The folder is already private; the file is kept to its owner as well.
    ::chmod(copy.path_.c_str(), 0600);
    QV_TRY_ASSIGN(copy.tables_, list_pool_tables(copy.path_));
    return copy;
}

SheetCopy::SheetCopy(SheetCopy&& other) noexcept
    : path_(std::move(other.path_)), tables_(std::move(other.tables_)) {
    other.path_.clear();
}

SheetCopy::~SheetCopy() {
    if (path_.empty()) return;
    remove_pool_files(path_);
    std::error_code ignored;
    fs::remove_all(path_.parent_path(), ignored);  // the copy's own folder
}

Result<DataAnswer> answer_sheet_question(const AssistantModelSource& source, const fs::path& temp_dir,
                                         SheetQuestion request, const SqlGenerationOptions& options) {
    QV_TRY_ASSIGN(SheetCopy copy, SheetCopy::create(temp_dir, request.sheet, std::move(request.table)));
    QV_TRY_ASSIGN(AssistantModel model, source());
    ModelSqlWriter writer(model);
    PoolSource pool = SingleFilePool{copy.path()};
    QV_TRY_ASSIGN(GeneratedQuery query,
                  generate_pool_sql(writer, pool, copy.tables(), request.question, request.history, options));
    QV_TRY_ASSIGN(std::string narration, narrate_query_result(model, request.question, query));
    return DataAnswer{query.sql, query.columns, query.rows, query.truncated, std::move(narration), {}};
}

Result<Grid> read_sheet_for_assistant(const SheetAssistantEnv& env, const std::string& workbook,
                                      const std::string& sheet) {
    QV_TRY_ASSIGN(std::optional<std::string> model, env.restore_model());
    if (!model) return make_app_error(codes::kValidation, kNoModelMessage);
    QV_TRY_ASSIGN(LiveSheet live, read_live_sheet(env.bridge, workbook, sheet, std::nullopt, std::nullopt,
                                                  now_unix_seconds()));
    return std::move(live.grid);
}

Result<DataAnswer> excel_live_ask(const SheetAssistantEnv& env, const std::string& workbook,
                                  const std::string& sheet, std::string question,
                                  std::vector<PriorTurn> history) {
    QV_TRY_ASSIGN(Grid grid, read_sheet_for_assistant(env, workbook, sheet));
    SheetTextTable table = sheet_text_table(grid);
    if (table.rows.empty()) return make_app_error(codes::kValidation, "The sheet has no rows to ask about");
    return Runtime::instance().run_blocking<DataAnswer>(
        "question", codes::kInference,
        [&env, request = SheetQuestion{sheet, std::move(table), std::move(question),
                                       std::move(history)}]() mutable {
            return answer_sheet_question(env.model, env.temp_dir, std::move(request), env.options);
        });
}

}  // namespace quorvel
