// The review and the push of an edited file through their own commands, against a loopback org that keeps
// what it is written: a row an earlier push created stays created whatever the user does to the file (edits
// it, saves a copy under another name), a review older than the file's last push is refused, two pushes of
// one file never run at once, and a record a colleague changed since the review is not overwritten.
#include "core/clock.h"
#include "db/app_database.h"
#include "salesforce/auth.h"
#include "salesforce/rest_api.h"
#include "support/command_runner.h"
#include "support/fake_org_connection.h"
#include "support/record_keeping_org.h"
#include "support/temp_dir.h"
#include "sync/ledger_marks.h"
#include "sync/marked_review.h"
#include "sync/push_claim.h"
#include "sync/sync_push.h"
#include "sync/write_recheck.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel::testing {
namespace {

const std::string kReviewer = "005000000000001AAA";

class UserEditsPushTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        env_ = connect_fake_org(org_, db_, "c1");
        // The commands take the process's own keyring.
        env_.keyring = process_credential_store();
        ASSERT_TRUE(
            store_token_bundle(env_, "c1", {"c1-token", std::nullopt, now_unix_seconds() + 3600}).ok());
        kept_.define("Account", {{"Name", "string"}, {"Phone", "phone"}});
        runner_ = std::make_unique<CommandRunner>(db_);
    }

    std::string file(const std::string& name, const std::string& csv) {
        const auto path = dir_ / name;
        write_file(path, csv);
        return path.string();
    }

    Json review(const std::string& path) {
        auto text = runner_->call_text(
            "compute_sync_diff",
            {{"filePath", path}, {"connectionId", "c1"}, {"objectName", "Account"}, {"dateLocale", "iso"}});
        EXPECT_TRUE(text.ok()) << text.error().message;
        return text.ok() ? Json::parse(*text) : Json::object();
    }

    // The rows the Update CRM screen sends by default: every row but the marked ones.
    static Json default_selection(const Json& diff) {
        if (diff["ledger_marks"].empty()) return nullptr;
        std::set<std::uint64_t> marked;
        for (const Json& mark : diff["ledger_marks"])
            marked.insert(mark["row_number"].get<std::uint64_t>());
        Json rows = Json::array();
        for (const Json& row : diff["rows"])
            if (!marked.count(row["row_number"].get<std::uint64_t>())) rows.push_back(row["row_number"]);
        return rows;
    }

    Result<OrderedJson> push(const Json& diff, const std::string& path, Json selection) {
        return runner_->call("execute_sync",
                             {{"diff", diff}, {"sourceFilePath", path}, {"selectedRowNumbers", selection}});
    }
    Json pushed(const Json& diff, const std::string& path, Json selection) {
        auto result = push(diff, path, std::move(selection));
        EXPECT_TRUE(result.ok()) << result.error().message;
        return result.ok() ? Json::parse(result->dump()) : Json::object();
    }

    static const Json* row_of(const Json& diff, std::uint64_t number) {
        for (const Json& row : diff["rows"])
            if (row["row_number"] == number) return &row;
        return nullptr;
    }
    static const Json* mark_of(const Json& diff, std::uint64_t number) {
        for (const Json& mark : diff["ledger_marks"])
            if (mark["row_number"] == number) return &mark;
        return nullptr;
    }

    TempDir dir_;
    DbHandle db_;
    FakeSalesforceOrg org_;
    RecordKeepingOrg kept_{org_, kReviewer};
    SalesforceEnv env_;
    std::unique_ptr<CommandRunner> runner_;
};

TEST_F(UserEditsPushTest, ACreatedRowEditedSinceIsOfferedAsAnUpdateOfItsRecordAndNeverCreatedAgain) {
    const std::string path = file("accounts.csv", "Id,Name,Phone\n,Acme,111\n,Globex,222\n");
    Json first = pushed(review(path), path, nullptr);
    ASSERT_EQ(first["inserted_count"], 2);
    const std::string acme = first["results"][0]["id"];
    const std::string date = push_date_text(first["started_at"].get<std::int64_t>());

    // The org changes a value on save (a trigger, say), and the user fixes a typo in the created row.
    ASSERT_TRUE(
        composite_write(env_, db_, "c1", "Account", {{{"Id", acme}, {"Phone", "+1 111"}}}, true).ok());
    write_file(path, "Id,Name,Phone\n,Acme Corp,111\n,Globex,222\n");
    Json again = review(path);
    const Json* edited = row_of(again, 2);
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ((*edited)["status"], "modified");
    EXPECT_EQ((*edited)["id"], acme);
    ASSERT_EQ((*edited)["changes"].size(), 1u) << edited->dump();
    EXPECT_EQ((*edited)["changes"][0]["field"], "Name");
    EXPECT_EQ((*edited)["changes"][0]["old_value"], "Acme");
    EXPECT_EQ((*edited)["changes"][0]["new_value"], "Acme Corp");
    // What the org changed on save is left alone.
    ASSERT_EQ((*edited)["incoming"].size(), 1u);
    EXPECT_EQ((*edited)["incoming"][0]["field"], "Phone");
    ASSERT_NE(mark_of(again, 2), nullptr);
    EXPECT_EQ((*mark_of(again, 2))["message"],
              "created by the push of " + date + " as " + acme + "; changed since");
    EXPECT_EQ((*mark_of(again, 2))["changed_since"], true);
    ASSERT_NE(mark_of(again, 3), nullptr);
    EXPECT_EQ((*mark_of(again, 3))["message"],
              "created by the push of " + date + " as " + first["results"][1]["id"].get<std::string>());
    EXPECT_EQ(again["modified_count"], 1);
    EXPECT_EQ(again["new_count"], 1);
    // The review as a record says the same as the text the page gets.
    auto tree = runner_->call(
        "compute_sync_diff",
        {{"filePath", path}, {"connectionId", "c1"}, {"objectName", "Account"}, {"dateLocale", "iso"}});
    ASSERT_TRUE(tree.ok()) << tree.error().message;
    EXPECT_EQ(Json::parse(tree->dump()), again);

    // The default push leaves both out; chosen, the edit goes to the record the push made.
    Json left = pushed(again, path, default_selection(again));
    EXPECT_EQ(left["total_attempted"], 0);
    EXPECT_EQ(kept_.records("Account").size(), 2u);
    again = review(path);
    ASSERT_EQ((*row_of(again, 2))["status"], "modified");
    Json chosen = pushed(again, path, Json::array({2}));
    ASSERT_EQ(chosen["results"].size(), 1u) << chosen.dump();
    EXPECT_EQ(chosen["results"][0]["operation"], "update");
    EXPECT_EQ(chosen["results"][0]["success"], true);
    ASSERT_EQ(kept_.records("Account").size(), 2u);
    EXPECT_EQ(kept_.records("Account")[0]["Name"], "Acme Corp");
    EXPECT_EQ(kept_.records("Account")[0]["Phone"], "+1 111");
}

TEST_F(UserEditsPushTest, ACopyOfAPushedFileIsMarkedByItsValuesAndTheStaleCopyIsLeftOutAtThePush) {
    const std::string path = file("accounts.csv", "Id,Name,Phone\n,Acme,111\n,Globex,222\n");
    // A second window reviews a copy saved under another name before the first pushes the file.
    const std::string copy =
        file("accounts (copy).csv", "Id,Name,Phone\n,Initech,333\n,Acme,111\n,Globex,222\n");
    Json stale = review(copy);
    EXPECT_TRUE(stale["ledger_marks"].empty());
    Json first = pushed(review(path), path, nullptr);
    ASSERT_EQ(first["inserted_count"], 2);

    // Reviewed now, the copy's rows that the push sent are marked by their values, wherever they stand.
    Json fresh = review(copy);
    ASSERT_EQ(fresh["ledger_marks"].size(), 2u);
    EXPECT_EQ(fresh["ledger_marks"][0]["row_number"], 3);
    EXPECT_EQ(fresh["ledger_marks"][0]["record_id"], first["results"][0]["id"]);
    EXPECT_EQ(fresh["ledger_marks"][1]["row_number"], 4);
    EXPECT_EQ(fresh["ledger_marks"][1]["changed_since"], false);

    // The older review of the copy, pushed as it is: the push reads the ledger itself and makes only the
    // row nobody sent yet, telling why the others stay out.
    Json late = pushed(stale, copy, nullptr);
    ASSERT_EQ(late["results"].size(), 3u) << late.dump();
    EXPECT_EQ(late["inserted_count"], 1);
    EXPECT_EQ(late["results"][1]["error_code"], kAlreadyInSalesforceCode);
    EXPECT_EQ(late["results"][1]["id"], first["results"][0]["id"]);
    EXPECT_EQ(kept_.records("Account").size(), 3u);
    EXPECT_EQ(kept_.count("Account", "Name", "Acme"), 1u);
}

TEST_F(UserEditsPushTest, RowsEqualToCreatesOfSeveralPushesAreMarkedByTheNewestFirstEachOnce) {
    // An older push of other rows: its creates are in the ledger, and mark nothing.
    const std::string zero = file("zero.csv", "Id,Name,Phone\n,Umbrella,999\n,Hooli,888\n");
    ASSERT_EQ(pushed(review(zero), zero, nullptr)["inserted_count"], 2);
    const std::string one = file("one.csv", "Id,Name,Phone\n,Acme,111\n");
    Json first = pushed(review(one), one, nullptr);
    ASSERT_EQ(first["inserted_count"], 1);
    // Another file sends the same values again, chosen on purpose.
    const std::string two = file("two.csv", "Id,Name,Phone\n,Globex,222\n,Acme,111\n");
    Json second = pushed(review(two), two, Json::array({2, 3}));
    ASSERT_EQ(second["inserted_count"], 2) << second.dump();
    std::string newest;
    for (const Json& result : second["results"])
        if (result["row_number"] == 3) newest = result["id"];

    // A third file of three such rows: two creates, the newest marking the first row; the third row is new.
    const std::string three = file("three.csv", "Id,Name,Phone\n,Acme,111\n,Acme,111\n,Acme,111\n");
    Json marked = review(three);
    ASSERT_EQ(marked["ledger_marks"].size(), 2u) << marked.dump();
    EXPECT_EQ(marked["ledger_marks"][0]["row_number"], 2);
    EXPECT_EQ(marked["ledger_marks"][0]["record_id"], newest);
    EXPECT_EQ(marked["ledger_marks"][0]["sync_id"], second["sync_id"]);
    EXPECT_EQ(marked["ledger_marks"][1]["row_number"], 3);
    EXPECT_EQ(marked["ledger_marks"][1]["record_id"], first["results"][0]["id"]);
    auto tree = runner_->call(
        "compute_sync_diff",
        {{"filePath", three}, {"connectionId", "c1"}, {"objectName", "Account"}, {"dateLocale", "iso"}});
    ASSERT_TRUE(tree.ok()) << tree.error().message;
    EXPECT_EQ(Json::parse(tree->dump()), marked);
}

TEST_F(UserEditsPushTest, AReviewOlderThanTheFilesLastPushIsRefusedAndTwoPushesOfOneFileNeverRunAtOnce) {
    const std::string path = file("accounts.csv", "Id,Name,Phone\n,Acme,111\n");
    Json tab_one = review(path);
    Json tab_two = review(path);
    ASSERT_EQ(pushed(tab_one, path, nullptr)["inserted_count"], 1);
    auto refused = push(tab_two, path, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(refused.error().message, "This file was pushed since you reviewed it: compare it again");
    EXPECT_EQ(kept_.records("Account").size(), 1u);

    // While one window's push of the file is with Salesforce, the other's push of it stops before writing.
    write_file(path, "Id,Name,Phone\n,Acme,111\n,Globex,222\n");
    Json one = review(path), two = review(path);
    std::optional<Result<OrderedJson>> during;
    SyncPushDeps deps;
    deps.write = [&](const std::string& object_name, std::vector<RecordJson> records, bool update) {
        if (!during) during = push(two, path, nullptr);
        return composite_write(env_, db_, "c1", object_name, std::move(records), update);
    };
    DiffResult diff;
    ASSERT_FALSE(read_diff_result(one, diff));
    auto first = run_sync_push(env_, db_, diff, path, std::nullopt, deps);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->inserted_count, 1u);
    ASSERT_TRUE(during && !during->ok());
    EXPECT_EQ(during->error().message, kFileBeingPushed);
    EXPECT_EQ(kept_.count("Account", "Name", "Globex"), 1u);
    auto runs = runner_->call("list_sync_history", Json::object());
    ASSERT_TRUE(runs.ok());
    EXPECT_EQ(runs->size(), 2u) << "the refused pushes leave no run behind";
}

TEST_F(UserEditsPushTest, ARecordAColleagueChangedSinceTheReviewIsHeldBackAndNotOverwritten) {
    const std::string kept = kept_.add("Account", {{"Name", "Acme"}, {"Phone", "111"}}, kReviewer);
    const std::string other = kept_.add("Account", {{"Name", "Globex"}, {"Phone", "222"}}, kReviewer);
    const std::string path =
        file("accounts.csv", "Id,Name,Phone\n" + kept + ",Acme,555\n" + other + ",Globex,666\n");
    Json diff = review(path);
    ASSERT_EQ(diff["modified_count"], 2);

    // Between the review and Apply a colleague changes the first record's phone.
    ASSERT_TRUE(composite_write(env_, db_, "c1", "Account", {{{"Id", kept}, {"Phone", "999"}}}, true).ok());
    Json result = pushed(diff, path, nullptr);
    ASSERT_EQ(result["results"].size(), 2u);
    EXPECT_EQ(result["results"][0]["success"], false);
    EXPECT_EQ(result["results"][0]["error_code"], kChangedSinceReviewCode);
    EXPECT_EQ(
        result["results"][0]["error_message"],
        "changed in Salesforce since you reviewed it (Phone is now \"999\"): not sent, so that change is "
        "not overwritten; compare the file again");
    EXPECT_EQ(result["results"][1]["success"], true);
    EXPECT_EQ(kept_.records("Account")[0]["Phone"], "999");
    EXPECT_EQ(kept_.records("Account")[1]["Phone"], "666");
}

TEST_F(UserEditsPushTest, AFileIsWrittenToAnotherOrgThanItsOwnOnlyOnPurpose) {
    // A sandbox with the same record under the same id as its production org.
    const std::string id = kept_.add("Account", {{"Name", "Acme"}, {"Phone", "111"}}, kReviewer);
    org_.set_userinfo({{"user_id", kReviewer}, {"organization_id", "00D000000000PRODAAA"}});
    FakeSalesforceOrg sandbox;
    RecordKeepingOrg sandbox_records(sandbox, kReviewer);
    sandbox_records.define("Account", {{"Name", "string"}, {"Phone", "phone"}});
    ASSERT_EQ(sandbox_records.add("Account", {{"Name", "Acme"}, {"Phone", "111"}}, kReviewer), id);
    sandbox.set_userinfo({{"user_id", kReviewer}, {"organization_id", "00D000000000SANDAAA"}});
    SalesforceEnv sandbox_env = connect_fake_org(sandbox, db_, "c2");
    sandbox_env.keyring = process_credential_store();
    ASSERT_TRUE(
        store_token_bundle(sandbox_env, "c2", {"c2-token", std::nullopt, now_unix_seconds() + 3600}).ok());

    // The export keeps the org it came from.
    const std::string path = (dir_ / "prod.csv").string();
    auto exported = runner_->call(
        "export_query_results", {{"connectionId", "c1"},
                                 {"connectionName", "Walk Org"},
                                 {"soql", "SELECT Id, Name, Phone FROM Account"},
                                 {"records", Json::array({{{"Id", id}, {"Name", "Acme"}, {"Phone", "111"}}})},
                                 {"columns", Json::array({"Id", "Name", "Phone"})},
                                 {"filePath", path},
                                 {"format", "csv"}});
    ASSERT_TRUE(exported.ok()) << exported.error().message;
    auto read = runner_->call("read_import_file", {{"filePath", path}});
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ((*read)["metadata"]["org_id"], "00D000000000PRODAAA");
    EXPECT_EQ((*read)["metadata"]["connection_name"], "Walk Org");

    write_file(path, "Id,Name,Phone\n" + id + ",Acme,555\n");
    auto other = runner_->call_text("compute_sync_diff",
                                    {{"filePath", path}, {"connectionId", "c2"}, {"objectName", "Account"}});
    ASSERT_TRUE(other.ok()) << other.error().message;
    Json diff = Json::parse(*other);
    EXPECT_EQ(diff["file_org_id"], "00D000000000PRODAAA");
    EXPECT_EQ(diff["compared_org_id"], "00D000000000SANDAAA");
    ASSERT_FALSE(diff["notices"].empty());
    EXPECT_EQ(diff["notices"].back(), kOtherOrgNotice);
    auto refused = push(diff, path, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, kOtherOrgUnconfirmed);
    EXPECT_EQ(sandbox_records.records("Account")[0]["Phone"], "111");
    EXPECT_EQ(kept_.records("Account")[0]["Phone"], "111");

    // Compared with its own org, nothing is said; chosen on purpose, another org is written to.
    Json own = review(path);
    EXPECT_EQ(own["compared_org_id"], "00D000000000PRODAAA");
    EXPECT_TRUE(own["notices"].empty()) << own["notices"].dump();
    diff["other_org_confirmed"] = true;
    Json written = pushed(diff, path, nullptr);
    EXPECT_EQ(written["updated_count"], 1) << written.dump();
    EXPECT_EQ(sandbox_records.records("Account")[0]["Phone"], "555");
    EXPECT_EQ(kept_.records("Account")[0]["Phone"], "111");
}

}  // namespace
}  // namespace quorvel::testing
