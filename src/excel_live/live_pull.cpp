// The pull of a query into a new live workbook.
#include "excel_live/live_pull.h"

#include "core/ascii_case.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "core/sql_transaction.h"
#include "core/sqlite.h"
#include "core/white_space.h"
#include "excel_live/host_texts.h"
#include "excel_live/live_snapshots.h"
#include "excel_live/live_status.h"
#include "excel_live/pulled_rows.h"
#include "query/flatten.h"
#include "query/soql_object.h"
#include "salesforce/rest_api.h"
#include "salesforce/soql_pages.h"
#include "sync/field_rules.h"

#include <algorithm>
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

AppError live_record_limit_error(std::uint64_t count, std::uint64_t limit) {
    return make_app_error_owned(codes::kValidation, "The query returns " + std::to_string(count) +
                                                        " records; a live sheet holds at most " +
                                                        std::to_string(limit) +
                                                        ". Narrow the query's filters.");
}

namespace {

AppError pull_stopped() {
    return make_app_error(codes::kValidation, kPullStoppedMessage);
}

// The snapshot row of a pull that did not finish goes again: no workbook will ever name it.
void forget_snapshot(const DbHandle& db, const std::string& snapshot_id) {
    auto guard = lock_db(db);
    if (guard.ok()) (void)db_execute(*guard, "DELETE FROM live_snapshots WHERE id = ?1", {snapshot_id});
}

// The snapshot row, its records written into it piece by piece: neither this process nor SQLite holds
// the whole text of a large base. One transaction, so a failure leaves no row.
Status store_snapshot(const DbHandle& db, const std::string& snapshot_id, const std::string& connection_id,
                      const std::string& object_name, std::int64_t now, const QueryRows& rows) {
    const auto size = static_cast<std::int64_t>(pulled_records_json_size(rows));
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(DeferredTransaction transaction, DeferredTransaction::begin(guard));
    QV_TRY_STATUS(db_execute(guard,
                             "INSERT INTO live_snapshots (id, connection_id, object_name, created_at, "
                             "updated_at, records, painted, sf_cells) VALUES (?1, ?2, ?3, ?4, ?4, "
                             "zeroblob(?5), '', '')",
                             {snapshot_id, connection_id, object_name, now, size}));
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(guard, "main", "live_snapshots", "records", sqlite3_last_insert_rowid(guard), 1,
                          &blob) != SQLITE_OK) {
        AppError error = sqlite_error(guard);
        sqlite3_blob_close(blob);
        return error;
    }
    PulledRecordsWriter writer(rows);
    std::string piece;
    int offset = 0;
    for (bool more = true; more;) {
        piece.clear();
        more = writer.next(piece, std::size_t{1} << 20);
        if (offset + static_cast<std::int64_t>(piece.size()) > size ||
            sqlite3_blob_write(blob, piece.data(), static_cast<int>(piece.size()), offset) != SQLITE_OK) {
            AppError error = sqlite_error(guard);
            sqlite3_blob_close(blob);
            return error;
        }
        offset += static_cast<int>(piece.size());
    }
    if (sqlite3_blob_close(blob) != SQLITE_OK) return sqlite_error(guard);
    return transaction.commit();
}

// The records of the query, page by page, refused from the first page when they cannot fit a sheet.
Result<QueryRows> pull_rows(const LivePullEnv& env, const DbHandle& db, const std::string& connection_id,
                            const std::string& query, std::uint64_t limit) {
    QueryRows rows;
    auto check_total = [&](std::uint64_t total) -> Status {
        if (env.stopped && env.stopped()) return pull_stopped();
        if (total > limit) return live_record_limit_error(total, limit);
        return ok_status();
    };
    auto take = [&](simdjson::dom::array records, std::uint64_t total) -> Status {
        if (env.stopped && env.stopped()) return pull_stopped();
        rows.add_page(records, std::min(total, limit));
        if (rows.size() > limit)
            return live_record_limit_error(std::max<std::uint64_t>(total, rows.size()), limit);
        if (env.progress) env.progress(rows.size(), std::max<std::uint64_t>(total, rows.size()));
        return ok_status();
    };
    QV_TRY_STATUS(run_soql_pages(env.salesforce, db, connection_id, query, take, check_total));
    return rows;
}

}  // namespace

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
    // Described first: a workbook that may be coloured holds fewer records, and the limit is told before
    // the records are downloaded.
    auto description = describe_sobject(env.salesforce, db, connection_id, *object_name);
    const std::uint64_t limit = description.ok() ? kColouredLiveMaxRecords : kLiveMaxRecords;
    QV_TRY_ASSIGN(QueryRows pulled, pull_rows(env, db, connection_id, query, limit));
    if (pulled.size() == 0) return make_app_error(codes::kValidation, "The query returned no records");
    if (!every_record_has_id(pulled))
        return make_app_error(codes::kValidation,
                              "Quillet needs each record's Id to match changes back to Salesforce. Add Id to "
                              "the query's fields.");
    const std::uint64_t salesforce_ms = millis_since(salesforce_start);
    auto rows = std::make_shared<const QueryRows>(std::move(pulled));

    const std::vector<std::size_t> record_columns = pulled_columns(*rows, select_list_fields(query));
    std::vector<std::string> columns;
    for (std::size_t c : record_columns)
        columns.push_back(rows->names()[c]);

    LiveWorkbookRequest request;
    request.text_columns = pulled_text_columns(*rows, record_columns);
    if (description.ok()) apply_description(request, columns, *description);
    request.rows.emplace_back(columns.begin(), columns.end());
    request.records = rows;
    request.record_columns = record_columns;
    request.stopped = env.stopped;

    std::string sheet_label = *object_name;
    if (label && !is_blank_text(*label))
        sheet_label = *label;
    else if (description.ok() && !description->label_plural.empty())
        sheet_label = description->label_plural;
    request.sheet_name = clean_sheet_name(sheet_label);
    const std::int64_t now = now_unix_seconds();
    request.file_label = sheet_label + " " + pull_date_text(now);

    const std::string snapshot_id = new_uuid_v4();
    QV_TRY_STATUS(store_snapshot(db, snapshot_id, connection_id, *object_name, now, *rows));
    auto finished = [&]() -> Result<LivePullResult> {
        QV_TRY_ASSIGN(std::string connection_name, load_connection_name(db, connection_id));
        request.link.sheet = request.sheet_name;
        request.link.connection_id = connection_id;
        request.link.connection_name = connection_name;
        request.link.object_name = *object_name;
        request.link.soql = query;
        request.link.pulled_at = format_rfc3339_utc(std::chrono::system_clock::now());
        request.link.record_count = rows->size();
        request.link.snapshot_id = snapshot_id;

        LivePullResult out;
        out.sheet = request.sheet_name;
        out.object_name = *object_name;
        out.record_count = rows->size();
        out.column_count = columns.size();
        out.salesforce_ms = salesforce_ms;
        const auto excel_start = std::chrono::steady_clock::now();
        QV_TRY_ASSIGN(
            out.workbook,
            Runtime::instance().run_blocking<std::string>(
                host_texts::task_name(), codes::kValidation, [&env, request = std::move(request)]() {
                    return write_live_workbook(env.bridge, request, env.folder, env.wait);
                }));
        out.excel_ms = millis_since(excel_start);
        return out;
    }();
    if (finished.ok()) return finished;
    forget_snapshot(db, snapshot_id);
    if (env.stopped && env.stopped()) return pull_stopped();
    return finished;
}

}  // namespace quorvel
