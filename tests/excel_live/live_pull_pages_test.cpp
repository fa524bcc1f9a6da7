// A pull of many pages: progress as pages arrive, a stop between pages, a query larger than a sheet
// refused from its first page, and no snapshot left behind by a pull that did not finish.
#include "core/clock.h"
#include "excel_live/host_texts.h"
#include "excel_live/live_pull.h"
#include "live_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace quorvel {
namespace {

using testing::LiveSheetTest;

class PagedPullTest : public LiveSheetTest {
  protected:
    // The query answers `pages` pages of `per_page` Opportunities each, "totalSize" `total` (the count
    // served unless given).
    void serve_pages(std::size_t pages, std::size_t per_page, std::uint64_t total = 0) {
        if (total == 0) total = pages * per_page;
        auto page = [=](std::size_t index) {
            nlohmann::json records = nlohmann::json::array();
            for (std::size_t r = 0; r < per_page; ++r) {
                const std::string n = std::to_string(index * per_page + r);
                records.push_back({{"attributes", {{"type", "Opportunity"}}},
                                   {"Id", "006" + std::string(12 - n.size(), '0') + n + "AAA"},
                                   {"Name", "Deal " + n},
                                   {"Amount", index}});
            }
            nlohmann::json body = {{"totalSize", total}, {"done", index + 1 == pages}, {"records", records}};
            if (index + 1 < pages)
                body["nextRecordsUrl"] = testing::kQueryPath + "/page-" + std::to_string(index + 1);
            return testing::json_reply(200, body);
        };
        org_.on("GET", testing::kQueryPath, [=](const testing::RecordedRequest&) { return page(0); });
        for (std::size_t i = 1; i < pages; ++i)
            org_.on("GET", testing::kQueryPath + "/page-" + std::to_string(i),
                    [=](const testing::RecordedRequest&) { return page(i); });
    }
    std::size_t pages_served() const {
        std::size_t served = 0;
        for (const auto& request : org_.requests())
            served += request.method == "GET" && request.path.rfind(testing::kQueryPath, 0) == 0;
        return served;
    }
    std::int64_t snapshots() {
        std::int64_t count = -1;
        auto guard = lock_db(db_);
        (void)db_query(*guard, "SELECT COUNT(*) FROM live_snapshots", {}, [&](Statement& s) {
            count = s.column_int64(0);
            return false;
        });
        return count;
    }
    bool documents_hold_a_workbook() const {
        for (const auto& entry : std::filesystem::directory_iterator(documents_.path()))
            if (entry.path().extension() == ".xlsx") return true;
        return false;
    }
    static constexpr const char* kQuery = "SELECT Name, Amount FROM Opportunity";
};

TEST_F(PagedPullTest, ProgressIsToldPageByPageAndTheWholeQueryLandsInTheSheet) {
    serve_pages(5, 40);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    LivePullEnv env = pull_env();
    env.progress = [&](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); };
    auto pulled = excel_live_pull(env, db_, "c1", kQuery, std::nullopt);
    ASSERT_TRUE(pulled.ok()) << pulled.error().message;
    EXPECT_EQ(pulled->record_count, 200u);
    EXPECT_EQ(pulled->column_count, 3u);
    EXPECT_EQ(told, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                        {40, 200}, {80, 200}, {120, 200}, {160, 200}, {200, 200}}));
    workbook_ = pulled->workbook;
    auto rows = rows_of(pulled->sheet);
    ASSERT_EQ(rows.size(), 201u);
    EXPECT_EQ(rows[0].dump(), R"(["Id","Name","Amount"])");
    EXPECT_EQ(rows[200].dump(), R"(["006000000000199AAA","Deal 199",4])");
    const std::string snapshot = rows_of("Quorvel Links")[1][7];
    EXPECT_NE(column("records", snapshot)
                  .find(R"("006000000000199AAA":{"Amount":4,"Id":"006000000000199AAA","Name":"Deal 199"})"),
              std::string::npos);
}

TEST_F(PagedPullTest, AStopBetweenPagesEndsThePullThereAndLeavesNothingBehind) {
    serve_pages(50, 20);
    std::atomic<bool> stop{false};
    LivePullEnv env = pull_env();
    env.progress = [&](std::uint64_t done, std::uint64_t) {
        if (done >= 60) stop = true;
    };
    env.stopped = [&] { return stop.load(); };
    auto pulled = excel_live_pull(env, db_, "c1", kQuery, std::nullopt);
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(), make_app_error(codes::kValidation, kPullStoppedMessage));
    // The page asked for ahead of the one refused may come too, never the rest.
    EXPECT_LE(pages_served(), 5u);
    EXPECT_EQ(snapshots(), 0);
    EXPECT_FALSE(documents_hold_a_workbook());
}

TEST_F(PagedPullTest, AQueryLargerThanASheetIsRefusedFromItsFirstPage) {
    serve_pages(3, 10, 2'000'000);
    auto pulled = excel_live_pull(pull_env(), db_, "c1", kQuery, std::nullopt);
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(), live_record_limit_error(2'000'000, kColouredLiveMaxRecords));
    EXPECT_EQ(pulled.error().message,
              "The query returns 2000000 records; a live sheet holds at most 1047575. Narrow the query's "
              "filters.");
    EXPECT_EQ(pages_served(), 1u);
    EXPECT_EQ(snapshots(), 0);
}

TEST_F(PagedPullTest, APullThatFailsAfterItsSnapshotWasStoredRemovesIt) {
    serve_pages(2, 5);
    // Calc refuses the workbook; Calc never lists it.
    host_.script_faults(BridgeJson::parse(R"([{"op": "open", "kind": "fail", "text": "no office here"}])"));
    EXPECT_FALSE(excel_live_pull(pull_env(), db_, "c1", kQuery, std::nullopt).ok());
    EXPECT_EQ(snapshots(), 0);

    host_.script_faults(BridgeJson::parse(R"([{"op": "open", "kind": "noop"}])"));
    EXPECT_FALSE(
        excel_live_pull(pull_env(std::chrono::milliseconds(200)), db_, "c1", kQuery, std::nullopt).ok());
    EXPECT_EQ(snapshots(), 0);

    EXPECT_FALSE(documents_hold_a_workbook());

    pull(kQuery);
    EXPECT_EQ(snapshots(), 1);
}

TEST_F(PagedPullTest, CalcTooSlowToOpenTheWorkbookIsToldAsTimeRunningOut) {
    serve_pages(1, 5);
    BridgeSettings settings = host_.settings();
    settings.time_limit = std::chrono::milliseconds(700);
    call_ = [settings](const std::string& op, const BridgeJson& in) {
        return run_excel_bridge(op, in, settings);
    };
    host_.script_faults(BridgeJson::parse(R"([{"op": "open", "kind": "hang"}])"));
    auto pulled = excel_live_pull(pull_env(), db_, "c1", kQuery, std::nullopt);
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(), make_app_error(codes::kValidation, host_texts::timed_out()));
    EXPECT_EQ(pulled.error().message.find("installed"), std::string::npos);
    EXPECT_EQ(snapshots(), 0);
    EXPECT_FALSE(documents_hold_a_workbook());
}

TEST_F(PagedPullTest, AStopWhileCalcOpensTheWorkbookEndsTheBridgeCallAtOnce) {
    serve_pages(1, 5);
    std::atomic<bool> stop{false};
    BridgeSettings settings = host_.settings();
    settings.stopped = [&] { return stop.load(); };
    call_ = [settings](const std::string& op, const BridgeJson& in) {
        return run_excel_bridge(op, in, settings);
    };
    host_.script_faults(BridgeJson::parse(R"([{"op": "open", "kind": "hang"}])"));
    LivePullEnv env = pull_env();
    env.stopped = [&] { return stop.load(); };
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    auto pulled = excel_live_pull(env, db_, "c1", kQuery, std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(), make_app_error(codes::kValidation, kPullStoppedMessage));
    EXPECT_LT(took, std::chrono::seconds(20));  // not the minute the bridge would have waited
    EXPECT_EQ(snapshots(), 0);
    EXPECT_FALSE(documents_hold_a_workbook());
}

}  // namespace
}  // namespace quorvel
