// The live-sheet road as the page walks it, over POST /ipc with every command, against a real headless
// office: pull a query into a live workbook, edit it, review, apply, rebase, review again. Once on the
// demo org and once on a loopback org that keeps what is pushed. Skipped without an office.
#include "support/calc_host.h"
#include "support/ipc_app.h"
#include "support/live_org.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using nlohmann::json;

json ok_reply(testing::IpcApp& app, const std::string& command, const json& args) {
    auto reply = app.post(command, args.dump());
    EXPECT_EQ(reply.status, 200) << command << ": " << reply.body;
    return reply.status == 200 ? json::parse(reply.body) : json();
}

struct Road {
    testing::IpcApp& app;
    testing::RealCalcHost& host;
    std::string connection;
    std::string workbook, sheet;

    json pull(const std::string& soql) {
        json pulled = ok_reply(app, "excel_live_pull",
                               {{"connectionId", connection}, {"soql", soql}, {"label", nullptr}});
        workbook = pulled.value("workbook", "");
        sheet = pulled.value("sheet", "");
        return pulled;
    }
    // What the user types, written through the bridge.
    void type(const json& cells) {
        auto set =
            host.run("setCells", BridgeJson{{"workbook", workbook}, {"sheet", sheet}, {"cells", cells}});
        ASSERT_TRUE(set.ok()) << set.error().message;
    }
    json review() {
        return ok_reply(app, "excel_live_diff",
                        {{"workbook", workbook},
                         {"sheet", sheet},
                         {"connectionId", connection},
                         {"objectName", "Opportunity"}});
    }
    json apply(const json& diff) {
        json result = ok_reply(app, "execute_sync",
                               {{"diff", diff},
                                {"sourceFilePath", "excel:" + workbook + "/" + sheet},
                                {"selectedRowNumbers", nullptr}});
        return {{"result", result},
                {"rebase",
                 ok_reply(app, "excel_live_rebase",
                          {{"workbook", workbook}, {"sheet", sheet}, {"diff", diff}, {"result", result}})}};
    }
};

TEST(LiveSheetRoadTest, PullEditReviewApplyRebaseAndReviewAgain) {
    if (!testing::RealCalcHost::installed()) GTEST_SKIP() << "no soffice or python3-uno";
    testing::RealCalcHost host;
    ASSERT_TRUE(host.started());
    testing::TempDir dir;
    testing::IpcApp app(dir.path());

    {
        SCOPED_TRACE("demo org");
        ok_reply(app, "seed_demo_connection", json::object());
        Road road{app, host, "demo", "", ""};
        json pulled = road.pull("SELECT Name, StageName, Amount FROM Opportunity");
        EXPECT_EQ(pulled["sheet"], "Opportunity");  // the demo describes no plural label
        EXPECT_EQ(pulled["record_count"], 12);
        EXPECT_EQ(road.review()["modified_count"], 0);
        road.type({{{"a", "B2"}, {"v", "Edited deal"}}, {{"a", "D3"}, {"v", 1234}}});
        json diff = road.review();
        EXPECT_EQ(diff["modified_count"], 2);
        json applied = road.apply(diff);
        EXPECT_EQ(applied["result"]["success_count"], 2);
        EXPECT_EQ(applied["rebase"], (json{{"updated", 2}, {"idsWritten", 0}, {"idsMissing", 0}}));
        // The demo org keeps nothing that is pushed, so its old values now show as incoming changes; the
        // user's edits are no longer edits.
        json after = road.review();
        EXPECT_EQ(after["modified_count"], 0);
        EXPECT_EQ(after["incoming_count"], 2);
    }
    {
        SCOPED_TRACE("loopback org");
        testing::FakeSalesforceOrg org;
        testing::LiveOrg records(org, "Opportunity");
        org.set_describe("Opportunity", testing::opportunity_describe());
        records.put(
            {{"Id", "006000000000001AAA"}, {"Name", "Acme"}, {"StageName", "Prospecting"}, {"Amount", 100}});
        records.put(
            {{"Id", "006000000000002AAA"}, {"Name", "Globex"}, {"StageName", "Closed Won"}, {"Amount", 200}});
        app.connect(org, "org1");
        Road road{app, host, "org1", "", ""};
        road.pull("SELECT Name, StageName, Amount FROM Opportunity");
        road.type(
            {{{"a", "B2"}, {"v", "Acme Ltd"}}, {{"a", "B4"}, {"v", "Hooli"}}, {{"a", "D4"}, {"v", 50}}});
        records.set("006000000000002AAA", "Amount", 250);
        json diff = road.review();
        EXPECT_EQ(diff["modified_count"], 1);
        EXPECT_EQ(diff["new_count"], 1);
        EXPECT_EQ(diff["incoming_count"], 1);
        json applied = road.apply(diff);
        EXPECT_EQ(applied["result"]["success_count"], 2);
        EXPECT_EQ(applied["rebase"], (json{{"updated", 1}, {"idsWritten", 1}, {"idsMissing", 0}}));
        ok_reply(app, "excel_live_take_salesforce",
                 {{"workbook", road.workbook},
                  {"sheet", road.sheet},
                  {"connectionId", "org1"},
                  {"objectName", "Opportunity"},
                  {"includeConflicts", false}});
        json clean = road.review();
        for (const char* count :
             {"new_count", "modified_count", "incoming_count", "conflict_count", "error_count"})
            EXPECT_EQ(clean[count], 0) << count;
        json read = ok_reply(app, "excel_live_read", {{"workbook", road.workbook}, {"sheet", road.sheet}});
        EXPECT_EQ(read["rows"][2]["Id"].get<std::string>().substr(0, 6), "006NEW");
        EXPECT_EQ(read["rows"][1]["Amount"], 250);
    }
}

}  // namespace
}  // namespace quorvel
