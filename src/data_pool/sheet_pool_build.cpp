// One table per sheet of records.
#include "data_pool/sheet_pool_build.h"

#include "core/ascii_case.h"
#include "core/pluralise_label.h"
#include "core/runtime.h"

#include <simdjson.h>

#include <algorithm>

namespace quorvel {

namespace {

bool in_use(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& used) { return ascii_iequals(used, name); });
}

// Records handed to the table at a time.
constexpr size_t kSheetPageRecords = 2000;

std::string json_text(const RecordJson& value) {
    return value.dump(-1, ' ', false, RecordJson::error_handler_t::replace);
}

// The records [begin, end) written as a page of the org's answer: each its "attributes", then the
// sheet's columns in order (`keys`: each column's name as JSON text); a member the columns do not name
// is left out, a record that is not an object has no fields.
std::string sheet_page_text(const ExpandedSheet& sheet, const std::vector<std::string>& columns,
                            const std::vector<std::string>& keys, size_t begin, size_t end) {
    std::string text = "[";
    for (size_t i = begin; i < end; ++i) {
        if (i > begin) text += ',';
        text += '{';
        const RecordJson& record = sheet.records[i];
        if (record.is_object()) {
            bool first = true;
            auto add = [&](std::string_view key, const RecordJson& value) {
                if (!first) text += ',';
                first = false;
                text += key;
                text += ':';
                text += json_text(value);
            };
            if (auto attributes = record.find("attributes"); attributes != record.end())
                add("\"attributes\"", *attributes);
            for (size_t c = 0; c < columns.size(); ++c)
                if (auto value = record.find(columns[c]); value != record.end() && columns[c] != "attributes")
                    add(keys[c], *value);
        }
        text += '}';
    }
    return text + "]";
}

Result<RebuiltPoolTable> build_sheet_table(const std::filesystem::path& path, const std::string& table_name,
                                           const ExpandedSheet& sheet,
                                           const std::vector<std::string>& columns,
                                           const PoolDescribe& describe) {
    SoqlPoolTable table(path, table_name, describe);
    table.set_columns(sheet.object_name, columns);
    std::vector<std::string> keys;
    for (const std::string& column : columns)
        keys.push_back(json_text(RecordJson(column)));
    simdjson::dom::parser parser;
    for (size_t begin = 0; begin < sheet.records.size(); begin += kSheetPageRecords) {
        const size_t end = std::min(sheet.records.size(), begin + kSheetPageRecords);
        simdjson::dom::array records;
        if (auto error =
                parser.parse(sheet_page_text(sheet, columns, keys, begin, end)).get_array().get(records);
            error != simdjson::SUCCESS)
            return make_app_error_owned(codes::kValidation, std::string("sheet records unreadable: ") +
                                                                simdjson::error_message(error));
        QV_TRY_STATUS(table.add_page(records));
    }
    return table.finish();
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

std::vector<std::string> columns_in_query_order(const std::vector<std::string>& columns,
                                                const std::vector<std::string>& query_fields) {
    std::vector<std::string> ordered;
    std::vector<bool> placed(columns.size(), false);
    for (const std::string& field : query_fields) {
        const std::string_view member = std::string_view(field).substr(0, field.find('.'));
        for (size_t c = 0; c < columns.size(); ++c) {
            if (placed[c] || !(columns[c] == field || ascii_iequals(columns[c], member))) continue;
            ordered.push_back(columns[c]);
            placed[c] = true;
            break;
        }
    }
    for (size_t c = 0; c < columns.size(); ++c)
        if (!placed[c]) ordered.push_back(columns[c]);
    return ordered;
}

Result<RebuiltPoolTable> build_pool_from_sheets(const std::filesystem::path& path,
                                                const std::vector<ExpandedSheet>& sheets,
                                                const PoolDescribe& describe) {
    // Every sheet is measured before the file is touched, so a view too wide for a pool costs nothing.
    for (const ExpandedSheet& sheet : sheets)
        QV_TRY_STATUS(check_pool_column_count(sheet.columns.size()));
    remove_pool_files(path);
    RebuiltPoolTable answer;
    std::vector<std::string> names_in_use;
    for (const ExpandedSheet& sheet : sheets) {
        std::string wanted = sheet_table_name(sheet.object_name, sheet.parent_field, names_in_use);
        QV_TRY_ASSIGN(RebuiltPoolTable built,
                      build_sheet_table(path, wanted, sheet,
                                        columns_in_query_order(sheet.columns, sheet.query_fields), describe));
        if (names_in_use.empty()) answer.table_name = built.table_name;
        for (const std::string& column : built.columns)
            answer.columns.push_back(built.table_name + "." + column);
        answer.row_count += built.row_count;
        names_in_use.push_back(std::move(built.table_name));
    }
    return answer;
}

SheetPoolBuilder described_sheet_builder(PoolDescribe describe) {
    return [describe = std::move(describe)](const std::filesystem::path& path,
                                            const std::vector<ExpandedSheet>& sheets) {
        return build_pool_from_sheets(path, sheets, describe);
    };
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
