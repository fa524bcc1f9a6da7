// The whole road of an edited export on the demo org: query, export with action columns, edit the file
// as a user would, read it back, review it, push it, and check everything the org was asked to write.
#include "core/sqlite.h"
#include "db/app_database.h"
#include "export/query_export.h"
#include "import/imported_file.h"
#include "query/execute_query.h"
#include "salesforce/rest_api.h"
#include "support/temp_dir.h"
#include "sync/diff_engine.h"
#include "sync/sync_history.h"
#include "sync/sync_push.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorvel::testing {
namespace {

struct Write {
    std::string object_name;
    std::vector<RecordJson> records;
    bool update;
};

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Replaces the one occurrence of `from` in `text`.
void replace_once(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << "not in the file: " << from << "\n" << text;
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << "more than once: " << from;
    text.replace(at, from.size(), to);
}

TEST(PushEndToEndTest, AnEditedDemoExportReachesTheOrgExactlyAsReviewed) {
    TempDir dir;
    auto conn = open_app_database(dir.path());
    ASSERT_TRUE(conn.ok()) << conn.error().message;
    DbHandle db(std::move(conn).value());
    {
        auto guard = lock_db(db);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(
            db_execute(*guard,
                       "INSERT INTO connections (id, name, instance_url, client_id, status, created_at, "
                       "updated_at) VALUES ('demo', 'Demo Org', 'https://demo.example.com', 'demo', "
                       "'connected', 1, 1)")
                .ok());
    }
    std::vector<Write> writes;
    SalesforceEnv env;
    env.now = [] { return std::int64_t{1700000000}; };
    env.demo_write_observer = [&](const std::string& object, const std::vector<RecordJson>& records,
                                  bool update) {
        writes.push_back({object, records, update});
    };

    // 1. The query and its export with two action columns, as the export command does it.
    const std::string soql =
        "SELECT Id, Name, Industry, NumberOfEmployees, Phone FROM Account ORDER BY Name LIMIT 3";
    auto queried = execute_query(
        env, db, "demo", soql, std::nullopt,
        std::vector<std::string>{"Id", "Name", "Industry", "NumberOfEmployees", "Phone"}, 1700000000);
    ASSERT_TRUE(queried.ok()) << queried.error().message;
    ASSERT_EQ(queried->records.size(), 3u);
    QueryExportRequest request;
    request.connection_id = "demo";
    request.connection_name = "Demo Org";
    request.object_name = "Account";
    request.soql = soql;
    request.columns = queried->columns;
    request.file_path = (dir.path() / "accounts.csv").string();
    request.format = "csv";
    request.action_columns = std::vector<std::string>{kTaskColumn, kNoteColumn};
    auto records = nlohmann::ordered_json::parse(nlohmann::json(queried->records).dump());
    auto describer = [&](const std::string& name) { return describe_sobject(env, db, "demo", name); };
    auto exported =
        export_query_results(db, describer, request, records, [] { return std::int64_t{1700000000}; });
    ASSERT_TRUE(exported.ok()) << exported.error().message;

    // 2. The user's edits: one phone number changed, a note on another record, and a new account with a
    // task of its own.
    const std::string first_id = queried->records[0]["Id"];
    const std::string first_phone = queried->records[0]["Phone"];
    const std::string second_id = queried->records[1]["Id"];
    std::string csv = read_text(request.file_path);
    replace_once(csv, first_phone, "+1 555 0100");
    {
        // The note goes into the last column of the second record's line.
        size_t line = csv.find(second_id);
        size_t end = csv.find('\n', line);
        ASSERT_EQ(csv.substr(end - 2, 2), ",,") << csv;
        csv.insert(end, "Met at the trade fair");
    }
    csv += ",Initech,Retail,50,+1 555 0199,Book the kick-off,\n";
    write_text(request.file_path, csv);

    // 3. Read back and review.
    auto file = read_export_file(request.file_path, DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_TRUE(file->metadata.has_value());
    auto diff = diff_against_salesforce(env, db, "demo", "Account", *file);
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    EXPECT_TRUE(writes.empty()) << "the review writes nothing";
    EXPECT_EQ(diff->connection_id, "demo");
    EXPECT_EQ(diff->total_rows, 4u);
    EXPECT_EQ(diff->new_count, 1u);
    EXPECT_EQ(diff->modified_count, 1u);
    EXPECT_EQ(diff->unchanged_count, 2u);
    EXPECT_EQ(diff->error_count, 0u);
    EXPECT_EQ(diff->action_count, 2u);

    // 4. Push every row.
    SyncPushDeps deps;
    deps.now = [t = std::int64_t{1709647629}]() mutable { return t++; };  // 2024-03-05T14:07:09Z
    deps.new_id = [n = 0]() mutable { return "id-" + std::to_string(++n); };
    auto pushed = run_sync_push(env, db, *diff, request.file_path, std::nullopt, deps);
    ASSERT_TRUE(pushed.ok()) << pushed.error().message;

    // 5. Everything the org was asked to write, in call order.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].object_name, "Account");
    EXPECT_FALSE(writes[0].update);
    EXPECT_EQ(writes[0].records, (std::vector<RecordJson>{{{"Industry", "Retail"},
                                                           {"Name", "Initech"},
                                                           {"NumberOfEmployees", 50},
                                                           {"Phone", "+1 555 0199"}}}));
    EXPECT_EQ(writes[1].object_name, "Account");
    EXPECT_TRUE(writes[1].update);
    EXPECT_EQ(writes[1].records, (std::vector<RecordJson>{{{"Id", first_id}, {"Phone", "+1 555 0100"}}}));
    EXPECT_EQ(writes[2].object_name, "Note");
    EXPECT_EQ(writes[2].records, (std::vector<RecordJson>{{{"ParentId", second_id},
                                                           {"Title", "Note from Quorvel"},
                                                           {"Body", "Met at the trade fair"}}}));
    EXPECT_EQ(writes[3].object_name, "Task");
    EXPECT_EQ(writes[3].records, (std::vector<RecordJson>{{{"WhatId", "001DEMONEW000001"},
                                                           {"Subject", "Book the kick-off"},
                                                           {"Status", "Not Started"},
                                                           {"Priority", "Normal"}}}));

    // 6. The result and the history.
    EXPECT_EQ(pushed->connection_id, "demo");
    EXPECT_EQ(pushed->total_attempted, 2u);
    EXPECT_EQ(pushed->success_count, 2u);
    EXPECT_EQ(pushed->inserted_count, 1u);
    EXPECT_EQ(pushed->updated_count, 1u);
    EXPECT_EQ(pushed->notes_created, 1u);
    EXPECT_EQ(pushed->tasks_created, 1u);
    ASSERT_EQ(pushed->results.size(), 2u);
    EXPECT_EQ(pushed->results[0].row_number, 2u);
    EXPECT_EQ(pushed->results[0].operation, "update");
    EXPECT_EQ(pushed->results[0].id, first_id);
    EXPECT_EQ(pushed->results[1].row_number, 5u);
    EXPECT_EQ(pushed->results[1].operation, "insert");
    EXPECT_EQ(pushed->results[1].id, "001DEMONEW000001");
    EXPECT_FALSE(pushed->history_error.has_value());
    auto history = list_sync_history(db, std::nullopt);
    ASSERT_TRUE(history.ok());
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0], (SyncHistoryEntry{"id-1", "demo", std::nullopt, "Account", request.file_path,
                                               "success", 1, 1, 0, 1709647629, 1709647632, std::nullopt}));
}

}  // namespace
}  // namespace quorvel::testing
