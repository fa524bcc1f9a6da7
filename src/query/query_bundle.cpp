// Bundle files of saved queries: the record, its reader and writer, and the export and import.
#include "query/query_bundle.h"

#include "core/clock.h"
#include "core/file_write.h"
#include "core/json_record.h"
#include "core/picked_file.h"
#include "core/sql_rows.h"
#include "core/sql_transaction.h"
#include "core/user_names.h"
#include "core/utf8.h"
#include "core/white_space.h"

#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace jrec = json_record;
using OrderedJson = nlohmann::ordered_json;

namespace {

const jrec::Shape<SavedQueryBundleItem>& item_shape() {
    using I = SavedQueryBundleItem;
    static const jrec::Shape<I> shape{
        "SavedQueryBundleItem",
        {
            jrec::member("name", &I::name),
            jrec::member("soql_text", &I::soql_text),
            jrec::member("object_name", &I::object_name, jrec::Absence::Optional),
        }};
    return shape;
}

const jrec::Shape<SavedQueryBundle>& bundle_shape() {
    using Items = jrec::ListCodec<jrec::RecordCodec<SavedQueryBundleItem, item_shape>>;
    static const jrec::Shape<SavedQueryBundle> shape{
        "SavedQueryBundle",
        {
            jrec::member("format", &SavedQueryBundle::format),
            jrec::member("exported_at", &SavedQueryBundle::exported_at),
            jrec::member<Items>("queries", &SavedQueryBundle::queries),
        }};
    return shape;
}

struct ExportRow {
    std::string id;
    std::string name;
    std::string soql_text;
    std::optional<std::string> object_name;
};

const sql_rows::Columns<ExportRow>& export_columns() {
    static const sql_rows::Columns<ExportRow> table{
        sql_rows::column("id", &ExportRow::id),
        sql_rows::column("name", &ExportRow::name),
        sql_rows::column("soql_text", &ExportRow::soql_text),
        sql_rows::column("object_name", &ExportRow::object_name),
    };
    return table;
}

// A name and its SOQL text, as the import compares them.
struct NameAndSoql {
    std::string name;
    std::string soql;
};

const sql_rows::Columns<NameAndSoql>& name_and_soql_columns() {
    static const sql_rows::Columns<NameAndSoql> table{
        sql_rows::column("name", &NameAndSoql::name),
        sql_rows::column("soql_text", &NameAndSoql::soql),
    };
    return table;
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
    return jrec::to_pretty_text(jrec::write_record(bundle, bundle_shape()));
}

Result<SavedQueryBundle> read_saved_query_bundle(std::string_view text) {
    QV_TRY_ASSIGN(OrderedJson root, jrec::parse_json_text(text));
    SavedQueryBundle bundle;
    if (auto failure = jrec::read_record(root, bundle_shape(), bundle))
        return make_app_error_owned(codes::kValidation, std::move(*failure));
    return bundle;
}

Result<std::uint64_t> export_saved_queries_to_file(const DbHandle& db, const std::filesystem::path& file_path,
                                                   const std::optional<std::vector<std::string>>& query_ids,
                                                   std::int64_t now, WhenExists when) {
    if (auto refusal = destination_refusal(file_path, when))
        return make_app_error_owned(codes::kIo, "Failed to write file: " + *refusal);
    std::vector<ExportRow> rows;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_ASSIGN(rows, export_columns().select(guard, "FROM saved_queries ORDER BY name ASC", {}));
    }

    SavedQueryBundle bundle;
    bundle.format = kSavedQueryBundleFormat;
    bundle.exported_at = now;
    const bool choose = query_ids && !query_ids->empty();
    std::unordered_set<std::string> wanted;
    if (choose) wanted.insert(query_ids->begin(), query_ids->end());
    for (auto& row : rows) {
        if (!choose || wanted.count(row.id))
            bundle.queries.push_back(
                {std::move(row.name), std::move(row.soql_text), std::move(row.object_name)});
    }

    std::string text = write_saved_query_bundle(bundle);
    if (auto failure = write_user_file(file_path, text, when))
        return make_app_error_owned(codes::kIo, "Failed to write file: " + *failure);
    return static_cast<std::uint64_t>(bundle.queries.size());
}

Result<SavedQueryImportSummary> import_saved_queries_from_file(const DbHandle& db,
                                                               const std::filesystem::path& file_path,
                                                               std::int64_t now) {
    PickedBytes file = read_picked_file(file_path, kQueryFileLimit);
    if (file.error) return make_app_error_owned(codes::kIo, "Failed to read file: " + *file.error);
    if (!utf8_valid(file.bytes))
        return make_app_error(codes::kIo, "Failed to read file: stream did not contain valid UTF-8");

    auto parsed = read_saved_query_bundle(file.bytes);
    // The reader's words ("missing field `exported_at`") mean nothing to the person who picked the file.
    if (!parsed.ok()) return make_app_error(codes::kValidation, kNotAQueryFile);
    SavedQueryBundle bundle = std::move(parsed).value();
    if (bundle.format.rfind(kSavedQueryBundlePrefix, 0) != 0)
        return make_app_error_owned(codes::kValidation, "Unsupported query file format: " + bundle.format);

    // A name no one could read back in the list refuses the file before anything is added.
    for (std::size_t i = 0; i < bundle.queries.size(); ++i) {
        if (Status named = check_user_name("Query name", bundle.queries[i].name); !named.ok())
            return make_app_error_owned(
                codes::kValidation,
                "Query " + std::to_string(i + 1) +
                    " of the file was not imported, nor any other: " + named.error().message);
    }

    SavedQueryImportSummary summary;
    summary.total_in_file = bundle.queries.size();

    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    // One transaction: a failure or a stop part-way adds none of the file, never some of it.
    QV_TRY_ASSIGN(DeferredTransaction tx, DeferredTransaction::begin(guard));
    QV_TRY_ASSIGN(auto existing, name_and_soql_columns().select(guard, "FROM saved_queries", {}));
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
    QV_TRY_STATUS(tx.commit());
    return summary;
}

}  // namespace quorvel
