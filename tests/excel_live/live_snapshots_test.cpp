// Base snapshots: loading marks them used, the JSON forms, and the start-up clean-up with the Quillet
// folder in its several states.
#include "excel_live/live_snapshots.h"
#include "excel_live/quillet_dir.h"

#include "core/sqlite.h"
#include "db/app_database.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <xlsxwriter.h>
#include <algorithm>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kCutoff = kNow - kSnapshotMaxIdleSeconds;

class SnapshotTest : public ::testing::Test {
  protected:
    SnapshotTest() {
        auto conn = open_app_database(dir_.path());
        EXPECT_TRUE(conn.ok());
        db_ = DbHandle(std::move(conn).value());
    }
    void add(const std::string& id, std::int64_t updated_at, const std::string& records = "{}") {
        auto guard = lock_db(db_);
        ASSERT_TRUE(
            db_execute(*guard,
                       "INSERT INTO live_snapshots (id, connection_id, object_name, created_at, updated_at, "
                       "records) VALUES (?1, 'c1', 'Account', ?2, ?2, ?3)",
                       {id, updated_at, records})
                .ok());
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        auto guard = lock_db(db_);
        EXPECT_TRUE(db_query(*guard, "SELECT id FROM live_snapshots ORDER BY id", {}, [&](Statement& s) {
                        out.push_back(s.column_text(0));
                    }).ok());
        return out;
    }
    std::int64_t updated_at(const std::string& id) {
        std::int64_t out = -1;
        auto guard = lock_db(db_);
        EXPECT_TRUE(
            db_query(*guard, "SELECT updated_at FROM live_snapshots WHERE id = ?1", {id}, [&](Statement& s) {
                out = s.column_int64(0);
            }).ok());
        return out;
    }
    // A workbook whose links sheet names the given snapshots.
    static void workbook(const fs::path& path, const std::vector<std::string>& snapshot_ids,
                         const char* links_sheet = "Quorvel Links") {
        lxw_workbook* book = workbook_new(path.c_str());
        workbook_add_worksheet(book, "Data");
        lxw_worksheet* links = workbook_add_worksheet(book, links_sheet);
        worksheet_write_string(links, 0, 0, "sheet", nullptr);
        worksheet_write_string(links, 0, 1, "snapshot_id", nullptr);
        for (std::size_t i = 0; i < snapshot_ids.size(); ++i) {
            worksheet_write_string(links, static_cast<lxw_row_t>(i + 1), 0, "Data", nullptr);
            worksheet_write_string(links, static_cast<lxw_row_t>(i + 1), 1, snapshot_ids[i].c_str(), nullptr);
        }
        ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    }

    testing::TempDir dir_;
    DbHandle db_;
};

TEST_F(SnapshotTest, LoadingTheBaseMarksItUsedEvenWhenItsTextIsBroken) {
    add("s1", 100, R"({"001A":{"Name":"Acme","Amount":5}})");
    add("s2", 100, "{not json");
    auto base = load_base_records(db_, "s1", "c1", "Account", kNow);
    ASSERT_TRUE(base.ok());
    ASSERT_TRUE(base->has_value());
    EXPECT_EQ(records_to_json(**base), R"({"001A":{"Amount":5,"Name":"Acme"}})");
    EXPECT_EQ(updated_at("s1"), kNow);

    auto other_object = load_base_records(db_, "s1", "c1", "Contact", kNow);
    ASSERT_TRUE(other_object.ok());
    EXPECT_FALSE(other_object->has_value());

    auto broken = load_base_records(db_, "s2", "c1", "Account", kNow);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().code, "DB_ERROR");
    EXPECT_EQ(updated_at("s2"), kNow);

    ASSERT_TRUE(save_base_records(db_, "s2", **base, kNow + 1).ok());
    EXPECT_EQ(updated_at("s2"), kNow + 1);
}

TEST_F(SnapshotTest, SalesforceCellsKeepByteOrderAndReadEmptyOnAnyFailure) {
    add("s1", 100);
    SfCellMap cells{{"A2", "x"}, {"A10", 5}, {"B1", nullptr}};
    ASSERT_TRUE(save_sf_cells(db_, "s1", cells).ok());
    {
        auto guard = lock_db(db_);
        std::string text;
        ASSERT_TRUE(
            db_query(*guard, "SELECT sf_cells FROM live_snapshots WHERE id = 's1'", {}, [&](Statement& s) {
                text = s.column_text(0);
            }).ok());
        EXPECT_EQ(text, R"({"A10":5,"A2":"x","B1":null})");
        ASSERT_TRUE(db_execute(*guard, "UPDATE live_snapshots SET sf_cells = '[1]' WHERE id = 's1'").ok());
    }
    EXPECT_TRUE(load_sf_cells(db_, "s1").empty());
    EXPECT_TRUE(load_sf_cells(db_, "missing").empty());
    EXPECT_EQ(updated_at("s1"), 100);
}

TEST_F(SnapshotTest, PruneDeletesOnlyOldSnapshotsThatNoSavedWorkbookNames) {
    add("at-cutoff", kCutoff);
    add("old-free", kCutoff - 1);
    add("old-named", kCutoff - 1);
    add("old-named-upper", kCutoff - 1);
    add("old-lock", kCutoff - 1);
    add("old-xlsm", kCutoff - 1);
    testing::TempDir documents;
    const fs::path folder = documents / "Quorvel";
    fs::create_directories(folder);
    workbook(folder / "a.xlsx", {"old-named"});
    workbook(folder / "B.XLSX", {"old-named-upper"});
    workbook(folder / "~$c.xlsx", {"old-lock"});
    workbook(folder / "d.xlsm", {"old-xlsm"});
    workbook(folder / "e.xlsx", {"old-free"}, "Links");  // no sheet named exactly "Quorvel Links"

    ASSERT_TRUE(prune_unused_snapshots(db_, folder, kNow).ok());
    EXPECT_EQ(ids(), (std::vector<std::string>{"at-cutoff", "old-named", "old-named-upper"}));
}

TEST_F(SnapshotTest, PruneDeletesEverythingOldWithoutAFolderAndNothingWhenInDoubt) {
    testing::TempDir documents;
    add("old", kCutoff - 5);

    const fs::path corrupt = documents / "Corrupt";
    fs::create_directories(corrupt);
    testing::write_file(corrupt / "broken.xlsx", "not a zip");
    // The doubt is told, for the start-up line, rather than passed over.
    Status doubted = prune_unused_snapshots(db_, corrupt, kNow);
    ASSERT_FALSE(doubted.ok());
    EXPECT_EQ(doubted.error().code, "IO_ERROR");
    EXPECT_EQ(doubted.error().message,
              "a workbook in " + corrupt.string() + " could not be read, so no snapshot was removed");
    EXPECT_EQ(ids(), std::vector<std::string>{"old"});

    // An empty workbook (reserved by a pull that never wrote it) names nothing and raises no doubt.
    const fs::path reserved = documents / "Reserved";
    fs::create_directories(reserved);
    testing::write_file(reserved / "Accounts 2026-12-17.xlsx", "");
    workbook(reserved / "kept.xlsx", {});
    ASSERT_TRUE(prune_unused_snapshots(db_, reserved, kNow).ok());
    EXPECT_TRUE(ids().empty());
    add("old", kCutoff - 5);

    ASSERT_TRUE(prune_unused_snapshots(db_, make_app_error("VALIDATION_ERROR", "No home folder"), kNow).ok());
    EXPECT_EQ(ids(), std::vector<std::string>{"old"});

    ASSERT_TRUE(prune_unused_snapshots(db_, documents / "Missing", kNow).ok());
    EXPECT_TRUE(ids().empty());
}

TEST_F(SnapshotTest, ASnapshotUsedWhileTheFolderIsScannedKeepsItsBase) {
    add("busy", kCutoff - 1);
    testing::TempDir documents;
    const fs::path folder = documents / "Quorvel";
    fs::create_directories(folder);
    // A review touches the base while the clean-up scans the folder without the lock.
    auto scan_while_used = [&](const fs::path& scanned) {
        EXPECT_TRUE(load_base_records(db_, "busy", "c1", "Account", kNow).ok());
        return referenced_snapshot_ids(scanned);
    };
    ASSERT_TRUE(prune_unused_snapshots(db_, folder, kNow, scan_while_used).ok());
    EXPECT_EQ(ids(), std::vector<std::string>{"busy"});
}

TEST_F(SnapshotTest, AFolderEntryThatIsNoWorkbookStopsTheDeleting) {
    add("old", kCutoff - 1);
    testing::TempDir documents;
    fs::create_directories(documents / "Quorvel" / "sub.xlsx");
    EXPECT_FALSE(prune_unused_snapshots(db_, documents / "Quorvel", kNow).ok());
    EXPECT_EQ(ids(), std::vector<std::string>{"old"});
}

TEST_F(SnapshotTest, ADatabaseFailureIsReturnedForTheStartUpLine) {
    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(db_execute(*guard, "DROP TABLE live_snapshots").ok());
    }
    testing::TempDir documents;
    Status pruned = prune_unused_snapshots(db_, documents.path(), kNow);
    ASSERT_FALSE(pruned.ok());
    EXPECT_EQ(pruned.error().code, "DB_ERROR");
    EXPECT_EQ(pruned.error().to_text().rfind("[DB_ERROR] ", 0), 0u);
}

TEST(ReservedWorkbookSweepTest, OnlyEmptyWorkbooksFromBeforeTheStartGo) {
    testing::TempDir documents;
    const fs::path folder = documents / "Quorvel";
    fs::create_directories(folder);
    const auto started = fs::file_time_type::clock::now();
    auto put = [&](const std::string& name, const std::string& bytes, bool before) {
        testing::write_file(folder / name, bytes);
        fs::last_write_time(folder / name, started + std::chrono::seconds(before ? -10 : 1));
    };
    put("Accounts 2026-12-17.xlsx", "", true);         // reserved by a pull that never wrote it
    put("Leads 2026-12-17.xlsx", "", false);           // a pull of this process, about to write it
    put("Deals 2026-12-17.xlsx", "PK content", true);  // the user's workbook
    put("~$Deals.xlsx", "", true);                     // not a workbook
    put("empty.txt", "", true);
    EXPECT_EQ(sweep_empty_reserved_workbooks(folder, started),
              std::vector<std::string>{"Accounts 2026-12-17.xlsx"});
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Deals 2026-12-17.xlsx", "Leads 2026-12-17.xlsx", "empty.txt",
                                              "~$Deals.xlsx"}));
    EXPECT_TRUE(sweep_empty_reserved_workbooks(documents / "Missing", started).empty());
}

}  // namespace
}  // namespace quorvel
