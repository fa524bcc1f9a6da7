// The sheet assistant's questions over a temporary copy of the sheet.
#include "excel_live/sheet_assistant.h"

#include "core/clock.h"
#include "core/json_record.h"
#include "core/runtime.h"
#include "data_pool/schema.h"
#include "excel_live/live_sheet.h"

#include <sys/stat.h>

#include <cmath>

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
    SheetTable table = sheet_table(grid);
    SheetTextTable out;
    out.columns = table.columns;
    out.rows.reserve(table.records.size());
    for (const nlohmann::json& record : table.records) {
        std::vector<std::string> row;
        row.reserve(out.columns.size());
        for (const std::string& column : out.columns) {
            auto it = record.find(column);
            row.push_back(it == record.end() ? std::string() : sheet_value_text(*it));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

Result<fs::path> sheet_db_path(const fs::path& temp_dir) {
    QV_TRY_ASSIGN(fs::path root, bridge_private_root(temp_dir));
    return root / ("quorvel-live-" + new_uuid_v4() + ".duckdb");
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
    if (!path_.empty()) remove_pool_files(path_);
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
