// The three-way review of a live sheet on the fake office and the fake org (records changed between
// calls): the hidden Salesforce copy kept current with only the cells that must change, the fills of a
// workbook without hidden copies, a failing bridge, two reviews at once, and reviews without a base.
#include "excel_live/live_review.h"
#include "excel_live/live_snapshots.h"
#include "live_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::kOpp1;
using testing::kOpp2;
using testing::kOpp3;
using testing::LiveSheetTest;

const DiffRow* row_of(const DiffResult& diff, const std::string& id) {
    for (const auto& row : diff.rows)
        if (row.id == id) return &row;
    return nullptr;
}

TEST(PaintKindsTest, ConflictWinsAndColoursLandOnTheirOwnRowsAndLaterColumns) {
    // Row 3 is blank, so the review's row 3 is sheet row 4; "Name" twice names column C.
    const Grid grid = {{"Id", "Name", "Name", "Stage"},
                       {"a", "x", "y", "s"},
                       {nullptr, ""},
                       {"b", "x", "y", "s"},
                       {nullptr, "new", nullptr, "s"}};
    DiffRow edited;
    edited.row_number = 2;
    edited.id = "a";
    edited.status = RowStatus::Modified;
    edited.changes = {{"Name", 1, 2}, {"Stage", 1, 2}};
    edited.conflicts = {{"Stage", 1, 3, 2}};
    DiffRow incoming;
    incoming.row_number = 3;
    incoming.id = "b";
    incoming.incoming = {{"Stage", 1, 3}};
    DiffRow fresh;
    fresh.row_number = 4;
    fresh.status = RowStatus::New;
    fresh.new_values = {{"Name", "new"}, {"Unknown", 1}, {"Stage", "s"}};
    const PaintMap map = collect_paint_kinds(grid, {edited, incoming, fresh});
    EXPECT_EQ(
        map,
        (PaintMap{{"C2", "edit"}, {"D2", "conflict"}, {"D4", "incoming"}, {"C5", "new"}, {"D5", "new"}}));

    const RepaintPlan plan = plan_repaint({{"C2", "edit"}, {"D2", "edit"}, {"B9", "new"}}, map);
    EXPECT_EQ(plan.clear, (std::vector<std::string>{"B9"}));
    EXPECT_EQ(plan.paint, (std::map<std::string, std::vector<std::string>>{
                              {"conflict", {"D2"}}, {"incoming", {"D4"}}, {"new", {"C5", "D5"}}}));
    EXPECT_TRUE(plan_repaint(map, map).empty());
}

TEST(SalesforceCopyPlanTest, OnlyChangedValuesGoOutAndDroppedCellsGetThePulledValueBack) {
    const Grid base = {{"Id", "Amount"}, {"a", 100}, {"b", 200}};
    const SfCellMap stored = {{"B2", 5}, {"B3", 250}, {"Z9", 1}, {"b3", 1}};
    const SfCellMap wanted = {{"B2", "5"}, {"B4", 7}};
    const auto writes = plan_salesforce_copy(stored, wanted, base);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0], (std::pair<std::string, json>{"B4", 7}));
    EXPECT_EQ(writes[1], (std::pair<std::string, json>{"B3", 200}));
    EXPECT_EQ(writes[2], (std::pair<std::string, json>{"Z9", nullptr}));
    EXPECT_EQ(writes[3], (std::pair<std::string, json>{"b3", nullptr}));
}

TEST_F(LiveSheetTest, TheReviewKeepsTheHiddenSalesforceCopyCurrentWithTheFewestWrites) {
    pull();
    ops_since_mark();
    auto clean = review();
    ASSERT_TRUE(clean.ok()) << clean.error().message;
    EXPECT_TRUE(clean->base_snapshot.has_value());
    EXPECT_FALSE(clean->two_way_reason.has_value());
    EXPECT_EQ(clean->modified_count, 0u);
    EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"status", "read"}));

    edit("B2", "Acme Ltd");
    edit("D2", 150);
    edit("E4", "2026-06-30");
    records_.set(kOpp1, "Amount", 175);
    records_.set(kOpp2, "StageName", "Closed Won");
    records_.set(kOpp3, "CloseDate", "2026-06-30");
    auto changed = review();
    ASSERT_TRUE(changed.ok()) << changed.error().message;
    const DiffRow* acme = row_of(*changed, kOpp1);
    ASSERT_NE(acme, nullptr);
    EXPECT_EQ(acme->status, RowStatus::Modified);
    EXPECT_EQ(acme->changes.size(), 2u);
    ASSERT_EQ(acme->conflicts.size(), 1u);
    EXPECT_EQ(acme->conflicts[0].field, "Amount");
    EXPECT_EQ(row_of(*changed, kOpp2)->incoming.size(), 1u);
    EXPECT_EQ(row_of(*changed, kOpp3)->settled.size(), 1u);
    EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"status", "read", "setCells"}));
    auto copy = rows_of("Quorvel Salesforce");
    EXPECT_EQ(copy[1][3], 175);
    EXPECT_EQ(copy[2][2], "Closed Won");
    EXPECT_EQ(copy[3][4], "2026-06-30");
    EXPECT_EQ(rows_of("Quorvel Base")[2][2], "Prospecting");
    const std::string snapshot = *changed->base_snapshot;
    EXPECT_EQ(column("sf_cells", snapshot), R"({"C3":"Closed Won","D2":175,"E4":"2026-06-30"})");

    ASSERT_TRUE(review().ok());
    EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"status", "read"}));

    records_.set(kOpp2, "StageName", "Prospecting");
    ASSERT_TRUE(review().ok());
    EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"status", "read", "setCells"}));
    EXPECT_EQ(rows_of("Quorvel Salesforce")[2][2], "Prospecting");
    EXPECT_EQ(column("sf_cells", snapshot), R"({"D2":175,"E4":"2026-06-30"})");
}

// A live workbook without hidden copies (made by an older version): coloured by fills.
class PaintedSheetTest : public LiveSheetTest {
  protected:
    void SetUp() override {
        BaseRecords base;
        base[kOpp1] = {{"Id", kOpp1}, {"Name", "Acme"}, {"StageName", "Prospecting"}, {"Amount", 100}};
        base[kOpp2] = {{"Id", kOpp2}, {"Name", "Globex"}, {"StageName", "Prospecting"}, {"Amount", 200}};
        auto guard = lock_db(db_);
        ASSERT_TRUE(
            db_execute(*guard,
                       "INSERT INTO live_snapshots (id, connection_id, object_name, created_at, updated_at, "
                       "records) VALUES ('snap-old', 'c1', 'Opportunity', 1, 1, ?1)",
                       {records_to_json(base)})
                .ok());
        host_.seed(BridgeJson::parse(R"({"workbooks": [{"name": "Old.xlsx", "sheets": [
            {"name": "Deals", "rows": [["Id", "Name", "StageName", "Amount"],
                ["006000000000001AAA", "Acme", "Prospecting", 100], ["006000000000002AAA", "Globex", "Prospecting", 200]]},
            {"name": "Quorvel Links", "rows": [["sheet", "snapshot_id"], ["Deals", "snap-old"]]}]}]})"));
        workbook_ = "Old.xlsx";
        sheet_ = "Deals";
    }
};

TEST_F(PaintedSheetTest, FillsFollowTheReviewAndOnlyThePaintedCellsAreCleared) {
    edit("B2", "Acme Ltd");
    edit("C3", "Closed Won");
    ASSERT_TRUE(review().ok());
    EXPECT_EQ(fills_of({"B2", "C3", "D2"}).dump(), R"({"B2":16771996,"C3":16771996,"D2":-1})");
    EXPECT_EQ(column("painted", "snap-old"), R"({"B2":"edit","C3":"edit"})");

    // Salesforce changes B2 too, differently; the user undoes C3.
    records_.set(kOpp1, "Name", "Acme Corp");
    edit("C3", "Prospecting");
    ops_since_mark();
    ASSERT_TRUE(review().ok());
    auto calls = host_.calls();
    EXPECT_NE(calls.back().find(R"("clear":["C3"],"paint":{"conflict":["B2"]})"), std::string::npos)
        << calls.back();
    EXPECT_EQ(fills_of({"B2", "C3"}).dump(), R"({"B2":16762830,"C3":-1})");

    ops_since_mark();
    ASSERT_TRUE(review().ok());
    EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"status", "read"}));
}

TEST_F(PaintedSheetTest, AFailedPaintStillReturnsTheReviewAndTheNextOneSendsTheCellsAgain) {
    edit("D3", 250);
    host_.script_faults(BridgeJson::parse(R"([{"op": "paint", "kind": "fail", "text": "dialog open"}])"));
    ::testing::internal::CaptureStderr();
    auto first = review();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->modified_count, 1u);
    EXPECT_EQ(err.rfind("[quillet] could not colour the sheet: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(column("painted", "snap-old"), "{}");
    ops_since_mark();
    ASSERT_TRUE(review().ok());
    EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"status", "read", "paint"}));
    EXPECT_EQ(column("painted", "snap-old"), R"({"D3":"edit"})");
}

TEST_F(PaintedSheetTest, TwoReviewsAtOnceStoreWhatTheWorkbookHolds) {
    edit("B2", "Acme Ltd");
    edit("D3", 250);
    ops_since_mark();
    std::vector<Result<DiffResult>> results(2, make_app_error("X", "not run"));
    std::thread a([&] { results[0] = review(); });
    std::thread b([&] { results[1] = review(); });
    a.join();
    b.join();
    ASSERT_TRUE(results[0].ok() && results[1].ok());
    auto ops = ops_since_mark();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "paint"), 1);
    EXPECT_EQ(column("painted", "snap-old"), R"({"B2":"edit","D3":"edit"})");
    EXPECT_EQ(fills_of({"B2", "D3"}).dump(), R"({"B2":16771996,"D3":16771996})");
}

TEST_F(PaintedSheetTest, WithoutASnapshotTheReviewIsTwoWayAndNothingIsColoured) {
    for (const char* links :
         {R"([["sheet"], ["Deals"]])", R"([["sheet", "snapshot_id"], ["Deals", "pruned"]])"}) {
        SCOPED_TRACE(links);
        host_.seed(BridgeJson::parse(std::string(R"({"workbooks": [{"name": "Old.xlsx", "sheets": [
            {"name": "Deals", "rows": [["Id", "Name"], ["006000000000001AAA", "Acme Ltd"]]},
            {"name": "Quorvel Links", "rows": )") +
                                     links + "}]}]}"));
        mark_ = 0;
        auto diff = review();
        ASSERT_TRUE(diff.ok()) << diff.error().message;
        EXPECT_FALSE(diff->base_snapshot.has_value());
        EXPECT_EQ(diff->two_way_reason, kTwoWayNoBase);
        EXPECT_EQ(diff->modified_count, 1u);
        EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"status", "read"}));
    }
}

TEST_F(LiveSheetTest, ASnapshotOfAnotherObjectMakesATwoWayReviewThatSaysSo) {
    pull();
    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(db_execute(*guard, "UPDATE live_snapshots SET object_name = 'Account'").ok());
    }
    edit("B2", "Acme Ltd");
    records_.set(kOpp2, "StageName", "Closed Won");
    auto diff = review();
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    EXPECT_FALSE(diff->base_snapshot.has_value());
    EXPECT_EQ(diff->two_way_reason, kTwoWayOtherSource);
    // Salesforce's change, with no base to tell it apart, reads as the sheet's own.
    EXPECT_EQ(diff->modified_count, 2u);
    EXPECT_EQ(diff->incoming_count, 0u);
}

}  // namespace
}  // namespace quorvel
