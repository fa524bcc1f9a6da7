// One table per sheet of records.
#include "data_pool/sheet_pool_build.h"

#include "core/ascii_case.h"
#include "core/pluralise_label.h"
#include "core/runtime.h"
#include "data_pool/record_value_text.h"

#include <algorithm>

namespace quorvel {

namespace {

bool in_use(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& used) { return ascii_iequals(used, name); });
}

PoolRows sheet_rows(const ExpandedSheet& sheet) {
    PoolRows rows;
    rows.reserve(sheet.records.size());
    for (const RecordJson& record : sheet.records) {
        std::vector<std::string> row(sheet.columns.size());
        if (record.is_object()) {
            for (size_t i = 0; i < sheet.columns.size(); ++i) {
                auto it = record.find(sheet.columns[i]);
                if (it != record.end()) row[i] = record_value_to_text(*it);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::string sheet_table_name(const std::string& object_name, const std::optional<std::string>& parent_field,
                             const std::vector<std::string>& names_in_use) {
    std::string base = pluralise_label(object_name);
    if (!in_use(names_in_use, base)) return base;
    if (parent_field) {
        std::string by_parent = base + "_" + *parent_field;
        if (!in_use(names_in_use, by_parent)) return by_parent;
    }
    for (int n = 2; n <= 999; ++n) {
        std::string numbered = base + "_" + std::to_string(n);
        if (!in_use(names_in_use, numbered)) return numbered;
    }
    return base;
}

Result<RebuiltPoolTable> build_pool_from_sheets(const std::filesystem::path& path,
                                                const std::vector<ExpandedSheet>& sheets) {
    // Every sheet is measured before the file is touched, so a view too wide for a pool costs nothing.
    for (const ExpandedSheet& sheet : sheets)
        QV_TRY_STATUS(check_pool_column_count(sheet.columns.size()));
    remove_pool_files(path);
    RebuiltPoolTable answer;
    std::vector<std::string> names_in_use;
    for (const ExpandedSheet& sheet : sheets) {
        std::string wanted = sheet_table_name(sheet.object_name, sheet.parent_field, names_in_use);
        QV_TRY_ASSIGN(BuiltPoolTable built,
                      materialise_pool_table(path, wanted, sheet.columns, sheet_rows(sheet)));
        if (names_in_use.empty()) answer.table_name = built.table_name;
        for (const std::string& column : built.columns)
            answer.columns.push_back(built.table_name + "." + column);
        answer.row_count += built.row_count;
        names_in_use.push_back(std::move(built.table_name));
    }
    return answer;
}

Result<RebuiltPoolTable> run_pool_build_task(std::filesystem::path path, std::vector<ExpandedSheet> sheets,
                                             SheetPoolBuilder build) {
    return Runtime::instance().run_blocking<RebuiltPoolTable>(
        "pool build", codes::kInference,
        [path = std::move(path), sheets = std::move(sheets), build = std::move(build)] {
            return build(path, sheets);
        });
}

}  // namespace quorvel
