// Taking Salesforce's values into a live sheet and the rebase after a push, on the fake office and the
// fake org: what lands in the sheet, in both hidden copies and in the snapshot, the refusals, a failing
// bridge, and new rows told apart by a date.
#include "excel_live/live_rebase.h"
#include "excel_live/live_take.h"
#include "excel_live/sheet_edit.h"
#include "live_fixture.h"
#include "sync/sync_push.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::kOpp1;
using testing::kOpp2;
using testing::LiveSheetTest;

class TakeTest : public LiveSheetTest {
  protected:
    Result<TakeResult> take(bool conflicts, const std::string& object = "Opportunity") {
        return excel_live_take_salesforce(env(), db_, workbook_, sheet_, "c1", object, conflicts);
    }
};

TEST_F(TakeTest, IncomingCellsAndThenConflictsTakeSalesforcesValueEverywhere) {
    const auto pulled = pull();
    edit("D2", 150);
    records_.set(kOpp1, "Amount", 175);
    auto only_conflicts = take(false);
    ASSERT_TRUE(only_conflicts.ok()) << only_conflicts.error().message;
    EXPECT_EQ(only_conflicts->cells, 0u);
    ASSERT_TRUE(review().ok());  // stores D2 in sf_cells
    const std::string snapshot = rows_of("Quorvel Links")[1][7];

    records_.set(kOpp2, "StageName", "Closed Won");
    records_.set(kOpp2, "Name", "Globex Inc");
    ops_since_mark();
    auto incoming = take(false);
    ASSERT_TRUE(incoming.ok()) << incoming.error().message;
    EXPECT_EQ(incoming->cells, 2u);
    EXPECT_EQ(incoming->records, 1u);
    EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"status", "read", "setCells"}));
    for (const char* sheet : {"Opportunities", "Quorvel Base", "Quorvel Salesforce"}) {
        auto rows = rows_of(sheet);
        EXPECT_EQ(rows[2][1], "Globex Inc") << sheet;
        EXPECT_EQ(rows[2][2], "Closed Won") << sheet;
    }
    EXPECT_EQ(rows_of("Opportunities")[1][3], 150);
    EXPECT_NE(column("records", snapshot).find(R"("Name":"Globex Inc","StageName":"Closed Won")"),
              std::string::npos);

    auto with_conflicts = take(true);
    ASSERT_TRUE(with_conflicts.ok());
    EXPECT_EQ(with_conflicts->cells, 1u);
    EXPECT_EQ(rows_of("Opportunities")[1][3], 175);
    EXPECT_EQ(column("sf_cells", snapshot), "{}");
    auto after = review();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->modified_count + after->incoming_count + after->conflict_count, 0u);
}

// While the sheet is read, another thread asks for the sheet's snapshot lock: it must wait until the
// review or take is done, so that no take or rebase can change the sheet between the read and the work.
TEST_F(TakeTest, ReviewAndTakeReadTheSheetWithItsSnapshotLockHeld) {
    pull();
    const std::string snapshot = rows_of("Quorvel Links")[1][7];
    const BridgeCall inner = call_;
    for (const char* what : {"review", "take"}) {
        SCOPED_TRACE(what);
        std::atomic<bool> taken{false};
        std::optional<bool> taken_during_read;
        std::thread other;
        call_ = [&](const std::string& op, const BridgeJson& in) {
            if (op == "read" && !taken_during_read) {
                other = std::thread([&] {
                    SnapshotLock lock(snapshot);
                    taken = true;
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                taken_during_read = taken.load();
            }
            return inner(op, in);
        };
        const bool ok = std::string(what) == "review" ? review().ok() : take(false).ok();
        if (other.joinable()) other.join();
        call_ = inner;
        EXPECT_TRUE(ok);
        ASSERT_TRUE(taken_during_read.has_value());
        EXPECT_FALSE(*taken_during_read);
        EXPECT_TRUE(taken.load());
    }
}

// An accepted edit holds the snapshot's lock from its read through its write, so that no take or rebase
// writes into the office beside it.
TEST_F(TakeTest, AnAppliedEditWritesWithItsSnapshotLockHeld) {
    pull();
    const std::string snapshot = rows_of("Quorvel Links")[1][7];
    const BridgeCall inner = call_;
    std::atomic<bool> taken{false};
    std::optional<bool> taken_during_write;
    std::thread other;
    call_ = [&](const std::string& op, const BridgeJson& in) {
        if (op == "setCells" && !taken_during_write) {
            other = std::thread([&] {
                SnapshotLock lock(snapshot);
                taken = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            taken_during_write = taken.load();
        }
        return inner(op, in);
    };
    ProposedCell cell;
    cell.id = kOpp1;
    cell.field = "Name";
    cell.old_value = rows_of(sheet_)[1][1];
    cell.new_value = "Acme Renamed";
    auto applied = excel_live_apply_edit(call_, workbook_, sheet_, {cell});
    if (other.joinable()) other.join();
    call_ = inner;
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    EXPECT_EQ(applied->written, 1u);
    ASSERT_TRUE(taken_during_write.has_value());
    EXPECT_FALSE(*taken_during_write);
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(rows_of(sheet_)[1][1], "Acme Renamed");
}

TEST_F(TakeTest, ASheetWithoutItsSnapshotIsRefused) {
    pull();
    auto other_object = take(true, "Account");
    EXPECT_EQ(other_object.error().message, kMissingSnapshotMessage);
    host_.seed(BridgeJson::parse(R"({"workbooks": [{"name": "Old.xlsx", "sheets": [
        {"name": "Deals", "rows": [["Id", "Name"], ["006000000000001AAA", "Acme"]]},
        {"name": "Quorvel Links", "rows": [["sheet"], ["Deals"]]}]}]})"));
    workbook_ = "Old.xlsx";
    sheet_ = "Deals";
    auto untracked = take(true);
    EXPECT_EQ(untracked.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(untracked.error().message, kNoSnapshotMessage);
}

TEST(RebaseMatchTest, AnIsoDateAgreesOnlyWithItsOwnSerial) {
    struct Case {
        json cell;
        json value;
        bool agrees;
    };
    // clang-format off
    const Case cases[] = {
        {46143, "2026-05-01", true},
        {46113, "2026-05-01", false},
        {46143.5, "2026-05-01T12:00:00Z", true},
        {46143.5, "2026-05-01T13:00:00Z", false},
        {"2026-05-01", "2026-05-01", true},
        {" TRUE ", true, true},
        {"no", false, false},
        {"10.0000000001", 10, true},
        {10.1, 10, false},
        {nullptr, "", true},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(cell_agrees(c.cell, c.value), c.agrees) << c.cell << " vs " << c.value;
}

TEST(RebaseMatchTest, NewRecordsTakeFreeRowsFromTheTopWithEmptyIdsThatStillAgree) {
    const Grid grid = {{"Id", "Name", "Amount"}, {"006A", "Same", 5},  // row 2: has an Id
                       {" ", "Same", 5},                               // row 3
                       {nullptr, nullptr},                             // row 4: blank
                       {nullptr, "Same", "5"},                         // row 5
                       {"", "Same", 6}};                               // row 6: edited after the push
    const InsertedRecord same{{{"Name", "Same"}, {"Amount", 5}}, "006N"};
    std::set<std::size_t> taken;
    auto first = match_new_record_row(grid, 0, taken, same);
    ASSERT_EQ(first, 3u);
    taken.insert(*first);
    EXPECT_EQ(match_new_record_row(grid, 0, taken, same), 5u);
    taken.insert(5);
    EXPECT_FALSE(match_new_record_row(grid, 0, taken, same));
    EXPECT_FALSE(match_new_record_row(grid, 0, {}, InsertedRecord{{{"Missing", 1}}, "006M"}));
}

class RebaseTest : public LiveSheetTest {
  protected:
    Result<RebaseResult> rebase(const DiffResult& diff, const SyncResult& result) {
        return rebase_live_sheet(env(), db_, workbook_, sheet_, diff, result);
    }
    Result<SyncResult> push(DiffResult diff) {
        return run_sync_push(sf_, db_, std::move(diff), "excel:" + workbook_ + "/" + sheet_, std::nullopt);
    }
};

TEST_F(RebaseTest, PushedValuesAndNewRowsBecomeTheBaseAndTheNextReviewIsClean) {
    pull();
    edit("B2", "Acme Ltd");
    for (const char* row : {"5", "6"}) {
        edit(std::string("B") + row, "Hooli");
        edit(std::string("D") + row, 10);
    }
    edit("E5", "2026-05-01");
    edit("E6", "2026-04-01");
    auto diff = review();
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    EXPECT_EQ(diff->new_count, 2u) << write_diff_result(*diff);
    auto pushed = push(*diff);
    ASSERT_TRUE(pushed.ok()) << pushed.error().message;
    ASSERT_EQ(pushed->success_count, 3u) << serialize_sync_result(*pushed);

    auto rebased = rebase(*diff, *pushed);
    ASSERT_TRUE(rebased.ok()) << rebased.error().message;
    EXPECT_EQ(rebased->updated, 1u);
    EXPECT_EQ(rebased->ids_written, 2u);
    EXPECT_EQ(rebased->ids_missing, 0u);
    std::string may_id, april_id;
    for (const auto& r : pushed->results)
        if (r.operation == "insert") (r.row_number == 5 ? may_id : april_id) = *r.id;
    auto sheet = rows_of("Opportunities");
    EXPECT_EQ(sheet[4][0], may_id);
    EXPECT_EQ(sheet[5][0], april_id);
    for (const char* hidden : {"Quorvel Base", "Quorvel Salesforce"}) {
        auto rows = rows_of(hidden);
        ASSERT_EQ(rows.size(), 6u) << hidden;
        EXPECT_EQ(rows[1][1], "Acme Ltd") << hidden;
        EXPECT_EQ(rows[5].dump(), "[\"" + april_id + "\",\"Hooli\",null,10,\"2026-04-01\"]") << hidden;
    }
    const std::string snapshot = *diff->base_snapshot;
    EXPECT_NE(
        column("records", snapshot).find("\"" + may_id + "\":{\"Amount\":10,\"CloseDate\":\"2026-05-01\""),
        std::string::npos);
    EXPECT_EQ(column("sf_cells", snapshot), "{}");

    auto after = review();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->new_count + after->modified_count + after->incoming_count + after->conflict_count, 0u)
        << write_diff_result(*after);
}

TEST_F(RebaseTest, TwoNewRowsThatDifferOnlyByADateKeepTheirOwnIds) {
    pull();
    // The office keeps typed dates as serial numbers; the user sorted the rows after the push.
    edit("B5", "Hooli");
    edit("E5", 46113);  // 2026-04-01
    edit("B6", "Hooli");
    edit("E6", 46143);  // 2026-05-01
    auto diff = review();
    ASSERT_TRUE(diff.ok());
    DiffRow may, april;
    may.row_number = 5;
    may.status = RowStatus::New;
    may.new_values = {{"CloseDate", "2026-05-01"}, {"Name", "Hooli"}};
    april = may;
    april.row_number = 6;
    april.new_values["CloseDate"] = "2026-04-01";
    diff->rows = {may, april};
    SyncResult pushed;
    pushed.results = {{5, "insert", std::string("006NEWMAY000001AAA"), true, std::nullopt, std::nullopt},
                      {6, "insert", std::string("006NEWAPR000001AAA"), true, std::nullopt, std::nullopt}};
    auto rebased = rebase(*diff, pushed);
    ASSERT_TRUE(rebased.ok()) << rebased.error().message;
    EXPECT_EQ(rebased->ids_written, 2u);
    auto sheet = rows_of("Opportunities");
    EXPECT_EQ(sheet[4][0], "006NEWAPR000001AAA");
    EXPECT_EQ(sheet[5][0], "006NEWMAY000001AAA");
}

TEST_F(RebaseTest, NothingMovesForFailedPushesABridgeFailureOrAnotherSheetsReview) {
    pull();
    edit("B2", "Acme Ltd");
    auto diff = review();
    ASSERT_TRUE(diff.ok());
    const std::string snapshot = *diff->base_snapshot;
    const std::string records_before = column("records", snapshot);

    SyncResult failed;
    failed.results.push_back(failed_record_result(2, "update", "rejected", std::nullopt));
    ops_since_mark();
    auto nothing = rebase(*diff, failed);
    ASSERT_TRUE(nothing.ok());
    EXPECT_EQ(nothing->updated + nothing->ids_written + nothing->ids_missing, 0u);
    EXPECT_TRUE(ops_since_mark().empty());

    SyncResult ok;
    ok.results.push_back({2, "update", kOpp1, true, std::nullopt, std::nullopt});
    host_.script_faults(BridgeJson::parse(R"([{"op": "setCells", "kind": "fail", "text": "busy"}])"));
    EXPECT_FALSE(rebase(*diff, ok).ok());
    EXPECT_EQ(column("records", snapshot), records_before);

    // A second pull of the same query: the first sheet's review does not belong to it.
    const auto first_workbook = workbook_;
    pull();
    ops_since_mark();
    auto refused = rebase(*diff, ok);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, kOtherSheetReviewMessage);
    EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"read"}));
    EXPECT_EQ(column("records", snapshot), records_before);

    workbook_ = first_workbook;
    auto applied = rebase(*diff, ok);
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    EXPECT_EQ(applied->updated, 1u);
    EXPECT_NE(column("records", snapshot).find("Acme Ltd"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
