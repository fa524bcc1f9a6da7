// The pull of a query into a new live workbook.
#include "excel_live/live_pull.h"

#include "core/ascii_case.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "core/white_space.h"
#include "excel_live/host_texts.h"
#include "excel_live/live_snapshots.h"
#include "excel_live/live_status.h"
#include "query/flatten.h"
#include "query/soql_object.h"
#include "salesforce/rest_api.h"
#include "sync/field_rules.h"

#include <chrono>
#include <ctime>
#include <unordered_map>

namespace quorvel {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

bool is_blank_text(const std::string& text) {
    return trim_unicode_white_space(text).empty();
}

}  // namespace

std::string soql_with_id(const std::string& soql) {
    auto fields = select_list_fields(soql);
    if (!fields) return soql;
    for (const auto& field : *fields)
        if (ascii_iequals(field, "id")) return soql;
    const std::size_t start = find_select_list(soql)->first;
    return soql.substr(0, start) + " Id," + soql.substr(start);
}

std::optional<std::string> query_object_name(const std::string& soql) {
    auto range = find_select_list(soql);
    if (!range) return std::nullopt;
    std::size_t p = range->second + 4;
    while (p < soql.size() && is_blank(soql[p]))
        ++p;
    std::size_t end = p;
    while (end < soql.size() && !is_blank(soql[end]))
        ++end;
    if (end == p) return std::nullopt;
    return soql.substr(p, end - p);
}

std::string pull_date_text(std::int64_t unix_seconds) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    return std::to_string(local.tm_mday) + " " + kMonths[local.tm_mon] + " " +
           std::to_string(local.tm_year + 1900);
}

std::vector<std::size_t> text_columns_of(const std::vector<std::string>& columns,
                                         const std::vector<RecordJson>& flat_records) {
    std::vector<std::size_t> out;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        for (const auto& record : flat_records) {
            auto it = record.find(columns[c]);
            if (it != record.end() && it->is_string()) {
                out.push_back(c);
                break;
            }
        }
    }
    return out;
}

void apply_description(LiveWorkbookRequest& request, const std::vector<std::string>& columns,
                       const DescribeResponse& description) {
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t c = 0; c < columns.size(); ++c)
        position.emplace(columns[c], c);
    for (const SObjectField& field : description.fields) {
        auto at = position.find(field.name);
        if (at == position.end()) continue;
        if (is_writable_field(field)) request.writable_columns.push_back(at->second);
        if (is_required_field(field)) request.required_columns.push_back(at->second);
        if (field.field_type == "picklist") {
            std::vector<std::string> values;
            for (const PicklistValue& v : field.picklist_values)
                if (v.active) values.push_back(v.value);
            request.picklists.emplace_back(field.name, std::move(values));
        }
    }
}

nlohmann::ordered_json live_pull_result_to_json(const LivePullResult& r) {
    return nlohmann::ordered_json{{"workbook", r.workbook},         {"sheet", r.sheet},
                                  {"object_name", r.object_name},   {"record_count", r.record_count},
                                  {"column_count", r.column_count}, {"salesforce_ms", r.salesforce_ms},
                                  {"excel_ms", r.excel_ms}};
}

Result<std::string> load_connection_name(const DbHandle& db, const std::string& connection_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::optional<std::string> name;
    QV_TRY_STATUS(
        db_query(guard, "SELECT name FROM connections WHERE id = ?1", {connection_id}, [&](Statement& row) {
            name = row.column_text(0);
            return false;
        }));
    if (!name) return make_app_error(codes::kDb, "Query returned no rows");
    return *name;
}

Result<LivePullResult> excel_live_pull(const LivePullEnv& env, const DbHandle& db,
                                       const std::string& connection_id, const std::string& soql,
                                       const std::optional<std::string>& label) {
    auto object_name = query_object_name(soql);
    if (!object_name)
        return make_app_error(codes::kValidation, "Could not tell which object the query reads (FROM ...)");
    const std::string query = soql_with_id(soql);
    // Asked first, so a machine without Calc gets no snapshot and no workbook it can never open.
    if (!calc_host_facts(env.bridge).installed)
        return make_app_error(codes::kValidation, host_texts::not_installed());

    const auto salesforce_start = std::chrono::steady_clock::now();
    QV_TRY_ASSIGN(SoqlResult result, run_soql(env.salesforce, db, connection_id, query));
    std::vector<RecordJson> flat;
    flat.reserve(result.records.size());
    for (const auto& record : result.records)
        flat.push_back(flatten_query_record(record));
    result.records.clear();
    if (flat.empty()) return make_app_error(codes::kValidation, "The query returned no records");
    for (const auto& record : flat) {
        auto id = record.find("Id");
        if (id == record.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
            return make_app_error(
                codes::kValidation,
                "Quillet needs each record's Id to match changes back to Salesforce. Add Id to "
                "the query's fields.");
    }
    auto description = describe_sobject(env.salesforce, db, connection_id, *object_name);
    const std::uint64_t salesforce_ms = millis_since(salesforce_start);

    std::vector<std::string> columns;
    if (auto fields = select_list_fields(query)) {
        bool all = !fields->empty();
        for (const auto& field : *fields)
            all = all && flat.front().contains(field);
        if (all) columns = *fields;
    }
    if (columns.empty()) columns = choose_columns(flat, {});

    LiveWorkbookRequest request;
    request.text_columns = text_columns_of(columns, flat);
    if (description.ok()) apply_description(request, columns, *description);
    request.rows.reserve(flat.size() + 1);
    request.rows.emplace_back(columns.begin(), columns.end());
    for (const auto& record : flat) {
        std::vector<nlohmann::json> row;
        row.reserve(columns.size());
        for (const auto& column : columns) {
            auto it = record.find(column);
            row.push_back(it == record.end() || it->is_null() ? nlohmann::json("") : *it);
        }
        request.rows.push_back(std::move(row));
    }

    std::string sheet_label = *object_name;
    if (label && !is_blank_text(*label))
        sheet_label = *label;
    else if (description.ok() && !description->label_plural.empty())
        sheet_label = description->label_plural;
    request.sheet_name = clean_sheet_name(sheet_label);
    const std::int64_t now = now_unix_seconds();
    request.file_label = sheet_label + " " + pull_date_text(now);

    BaseRecords base;
    for (auto& record : flat) {
        auto& fields = base[record["Id"].get<std::string>()];
        fields.clear();
        for (auto& [name, value] : record.items())
            fields[name] = value;
    }
    const std::string snapshot_id = new_uuid_v4();
    {
        const std::string records_text = records_to_json(base);
        base.clear();
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_STATUS(db_execute(guard,
                                 "INSERT INTO live_snapshots (id, connection_id, object_name, created_at, "
                                 "updated_at, records) VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
                                 {snapshot_id, connection_id, *object_name, now, records_text}));
    }
    QV_TRY_ASSIGN(std::string connection_name, load_connection_name(db, connection_id));

    request.link.sheet = request.sheet_name;
    request.link.connection_id = connection_id;
    request.link.connection_name = connection_name;
    request.link.object_name = *object_name;
    request.link.soql = query;
    request.link.pulled_at = format_rfc3339_utc(std::chrono::system_clock::now());
    request.link.record_count = flat.size();
    request.link.snapshot_id = snapshot_id;
    flat.clear();

    LivePullResult out;
    out.sheet = request.sheet_name;
    out.object_name = *object_name;
    out.record_count = request.rows.size() - 1;
    out.column_count = columns.size();
    out.salesforce_ms = salesforce_ms;
    const auto excel_start = std::chrono::steady_clock::now();
    QV_TRY_ASSIGN(out.workbook,
                  Runtime::instance().run_blocking<std::string>(
                      host_texts::task_name(), codes::kValidation, [&env, request = std::move(request)]() {
                          return write_live_workbook(env.bridge, request, env.folder, env.wait);
                      }));
    out.excel_ms = millis_since(excel_start);
    return out;
}

}  // namespace quorvel
