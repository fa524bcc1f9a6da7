// Bundle files of saved queries: the record, its reader and writer, and the export and import.
#include "query/query_bundle.h"

#include "core/clock.h"
#include "core/file_write.h"
#include "core/json_record.h"
#include "core/sql_rows.h"
#include "core/utf8.h"
#include "core/white_space.h"

#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace jrec = json_record;
using OrderedJson = nlohmann::ordered_json;

namespace {

std::optional<std::string> read_item(const OrderedJson& value, SavedQueryBundleItem& item) {
    return jrec::read_record(
        value, "SavedQueryBundleItem",
        {{"name", jrec::text(item.name)},
         {"soql_text", jrec::text(item.soql_text)},
         {"object_name", jrec::optional_text(item.object_name), jrec::Absence::Optional}});
}

struct ExportRow {
    std::string id;
    SavedQueryBundleItem item;
};

Result<ExportRow> read_export_row(Statement& row) {
    ExportRow r;
    QV_TRY_ASSIGN(r.id, sql_rows::text(row, 0));
    QV_TRY_ASSIGN(r.item.name, sql_rows::text(row, 1));
    QV_TRY_ASSIGN(r.item.soql_text, sql_rows::text(row, 2));
    QV_TRY_ASSIGN(r.item.object_name, sql_rows::optional_text(row, 3));
    return r;
}

// A name and its SOQL text, as the import compares them.
struct NameAndSoql {
    std::string name;
    std::string soql;
};

Result<NameAndSoql> read_name_and_soql(Statement& row) {
    NameAndSoql r;
    QV_TRY_ASSIGN(r.name, sql_rows::text(row, 0));
    QV_TRY_ASSIGN(r.soql, sql_rows::text(row, 1));
    return r;
}

std::string free_name(const std::string& name, const std::unordered_set<std::string>& taken) {
    for (int n = 2; n <= 9999; ++n) {
        std::string candidate = name + " (" + std::to_string(n) + ")";
        if (!taken.count(candidate)) return candidate;
    }
    return name + " (" + new_uuid_v4() + ")";
}

}  // namespace

OrderedJson saved_query_import_summary_to_json(const SavedQueryImportSummary& summary) {
    OrderedJson out = OrderedJson::object();
    out["total_in_file"] = summary.total_in_file;
    out["imported"] = summary.imported;
    out["renamed"] = summary.renamed;
    out["skipped_duplicates"] = summary.skipped_duplicates;
    return out;
}

std::string write_saved_query_bundle(const SavedQueryBundle& bundle) {
    OrderedJson queries = OrderedJson::array();
    for (const auto& item : bundle.queries) {
        OrderedJson entry = OrderedJson::object();
        entry["name"] = item.name;
        entry["soql_text"] = item.soql_text;
        entry["object_name"] = item.object_name ? OrderedJson(*item.object_name) : OrderedJson(nullptr);
        queries.push_back(std::move(entry));
    }
    OrderedJson root = OrderedJson::object();
    root["format"] = bundle.format;
    root["exported_at"] = bundle.exported_at;
    root["queries"] = std::move(queries);
    return jrec::to_pretty_text(root);
}

Result<SavedQueryBundle> read_saved_query_bundle(std::string_view text) {
    QV_TRY_ASSIGN(OrderedJson root, jrec::parse_json_text(text));
    SavedQueryBundle bundle;
    auto failure =
        jrec::read_record(root, "SavedQueryBundle",
                          {{"format", jrec::text(bundle.format)},
                           {"exported_at", jrec::signed64(bundle.exported_at)},
                           {"queries", jrec::list<SavedQueryBundleItem>(bundle.queries, read_item)}});
    if (failure) return make_app_error_owned(codes::kValidation, std::move(*failure));
    return bundle;
}

Result<std::uint64_t> export_saved_queries_to_file(const DbHandle& db, const std::filesystem::path& file_path,
                                                   const std::optional<std::vector<std::string>>& query_ids,
                                                   std::int64_t now) {
    std::vector<ExportRow> rows;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_ASSIGN(
            rows, sql_rows::collect<ExportRow>(
                      guard, "SELECT id, name, soql_text, object_name FROM saved_queries ORDER BY name ASC",
                      {}, read_export_row));
    }

    SavedQueryBundle bundle;
    bundle.format = kSavedQueryBundleFormat;
    bundle.exported_at = now;
    const bool choose = query_ids && !query_ids->empty();
    std::unordered_set<std::string> wanted;
    if (choose) wanted.insert(query_ids->begin(), query_ids->end());
    for (auto& row : rows) {
        if (!choose || wanted.count(row.id)) bundle.queries.push_back(std::move(row.item));
    }

    std::string text = write_saved_query_bundle(bundle);
    if (auto failure = write_file_atomically(file_path, text))
        return make_app_error_owned(codes::kIo, "Failed to write file: " + *failure);
    return static_cast<std::uint64_t>(bundle.queries.size());
}

Result<SavedQueryImportSummary> import_saved_queries_from_file(const DbHandle& db,
                                                               const std::filesystem::path& file_path,
                                                               std::int64_t now) {
    FileText file = read_whole_file(file_path);
    if (file.error) return make_app_error_owned(codes::kIo, "Failed to read file: " + *file.error);
    if (!utf8_valid(file.bytes))
        return make_app_error(codes::kIo, "Failed to read file: stream did not contain valid UTF-8");

    auto parsed = read_saved_query_bundle(file.bytes);
    // The reader's words ("missing field `exported_at`") mean nothing to the person who picked the file.
    if (!parsed.ok()) return make_app_error(codes::kValidation, kNotAQueryFile);
    SavedQueryBundle bundle = std::move(parsed).value();
    if (bundle.format.rfind(kSavedQueryBundlePrefix, 0) != 0)
        return make_app_error_owned(codes::kValidation, "Unsupported query file format: " + bundle.format);

    SavedQueryImportSummary summary;
    summary.total_in_file = bundle.queries.size();

    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(auto existing,
                  sql_rows::collect<NameAndSoql>(guard, "SELECT name, soql_text FROM saved_queries", {},
                                                 read_name_and_soql));
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::string> soql_by_name;
    for (auto& row : existing) {
        names.insert(row.name);
        soql_by_name[row.name] = std::move(row.soql);  // of a shared name the last row read stays
    }

    for (const auto& item : bundle.queries) {
        auto same_name = soql_by_name.find(item.name);
        if (same_name != soql_by_name.end() &&
            trim_unicode_white_space(same_name->second) == trim_unicode_white_space(item.soql_text)) {
            ++summary.skipped_duplicates;
            continue;
        }
        std::string final_name = item.name;
        if (names.count(item.name)) {
            ++summary.renamed;
            final_name = free_name(item.name, names);
        }
        names.insert(final_name);
        soql_by_name[final_name] = item.soql_text;
        QV_TRY_STATUS(
            db_execute(guard,
                       "INSERT INTO saved_queries (id, name, connection_id, soql_text, object_name, "
                       "created_at, updated_at)\n             VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?5)",
                       {new_uuid_v4(), final_name, item.soql_text, sql_text_or_null(item.object_name), now}));
        ++summary.imported;
    }
    return summary;
}

}  // namespace quorvel
