// The world of the live-sheet tests: a migrated database, a loopback fake org whose records the tests
// change between calls (queries answered from a table, composite writes applied to it), the fake office
// host, and a Documents folder of their own.
#pragma once

#include "core/sqlite.h"
#include "db/app_database.h"
#include "excel_live/live_pull.h"
#include "excel_live/live_review.h"
#include "support/calc_host.h"
#include "support/fake_org_connection.h"
#include "support/live_org.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quorvel::testing {

inline const std::string kOpp1 = "006000000000001AAA";
inline const std::string kOpp2 = "006000000000002AAA";
inline const std::string kOpp3 = "006000000000003AAA";

class LiveSheetTest : public ::testing::Test {
  protected:
    LiveSheetTest() : records_(org_, "Opportunity") {
        auto conn = open_app_database(data_.path());
        EXPECT_TRUE(conn.ok());
        db_ = DbHandle(std::move(conn).value());
        sf_ = connect_fake_org(org_, db_, "c1");
        org_.set_describe("Opportunity", opportunity_describe());
        records_.put({{"Id", kOpp1},
                      {"Name", "Acme"},
                      {"StageName", "Prospecting"},
                      {"Amount", 100},
                      {"CloseDate", "2026-03-01"}});
        records_.put({{"Id", kOpp2},
                      {"Name", "Globex"},
                      {"StageName", "Prospecting"},
                      {"Amount", 200},
                      {"CloseDate", "2026-04-01"}});
        records_.put({{"Id", kOpp3},
                      {"Name", "Initech"},
                      {"StageName", "Closed Won"},
                      {"Amount", 300},
                      {"CloseDate", nullptr}});
        host_.seed(BridgeJson::parse(R"({"running": true, "workbooks": []})"));
        call_ = [this](const std::string& op, const BridgeJson& in) { return host_.run(op, in); };
    }

    LiveSheetEnv env() const { return {sf_, call_}; }
    LivePullEnv pull_env(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
        return {sf_,
                call_,
                [this]() -> Result<std::filesystem::path> { return documents_.path(); },
                {limit, std::chrono::milliseconds(50)}};
    }
    // Pulls the deals and remembers the workbook and sheet.
    LivePullResult pull(
        const std::string& soql = "SELECT Name, StageName, Amount, CloseDate FROM Opportunity") {
        auto pulled = excel_live_pull(pull_env(), db_, "c1", soql, std::nullopt);
        EXPECT_TRUE(pulled.ok()) << pulled.error().message;
        if (!pulled.ok()) return {};
        workbook_ = pulled->workbook;
        sheet_ = pulled->sheet;
        return *pulled;
    }
    Result<DiffResult> review() {
        return excel_live_diff(env(), db_, workbook_, sheet_, "c1", "Opportunity");
    }
    // The user's edit, played before the next bridge call.
    void edit(const std::string& address, BridgeJson value) {
        acts_.push_back(
            {{"act", "edit"}, {"workbook", workbook_}, {"sheet", sheet_}, {"a", address}, {"v", value}});
        host_.script_acts(acts_);
    }
    void acted() { acts_ = BridgeJson::array(); }
    BridgeJson rows_of(const std::string& sheet) {
        acted();
        return host_.inspect({{"workbook", workbook_}, {"sheet", sheet}})["rows"];
    }
    BridgeJson fills_of(const std::vector<std::string>& cells) {
        acted();
        return host_.inspect({{"workbook", workbook_}, {"sheet", sheet_}, {"cells", cells}})["fills"];
    }
    // The ops of the calls since the last mark.
    std::vector<std::string> ops_since_mark() {
        std::vector<std::string> out;
        auto all = host_.calls();
        for (std::size_t i = mark_; i < all.size(); ++i)
            out.push_back(all[i].substr(0, all[i].find(' ')));
        mark_ = all.size();
        return out;
    }
    std::string column(const char* column_name, const std::string& snapshot_id) {
        std::string out;
        auto guard = lock_db(db_);
        (void)db_query(*guard, std::string("SELECT ") + column_name + " FROM live_snapshots WHERE id = ?1",
                       {snapshot_id}, [&](Statement& s) { out = s.column_text(0); });
        return out;
    }

    TempDir data_;
    TempDir documents_;
    DbHandle db_;
    FakeSalesforceOrg org_;
    LiveOrg records_;
    SalesforceEnv sf_;
    FakeCalcHost host_;
    BridgeCall call_;
    std::string workbook_, sheet_;
    BridgeJson acts_ = BridgeJson::array();
    std::size_t mark_ = 0;
};

}  // namespace quorvel::testing
