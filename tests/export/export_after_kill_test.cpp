// An export (a query's CSV or workbook, a data pool's workbook) whose file was put in place just before
// the process was killed, its history row not yet written: the next start finds the row in the note made
// before the rename and lists the export. Both the killed export and the start are the test executable
// started again in a child mode of its own.
#include "core/db_handle.h"
#include "core/states.h"
#include "core/unfinished_files.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_export.h"
#include "db/app_database.h"
#include "export/export_history.h"
#include "export/query_export.h"
#include "lib/setup.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child mode of the export: the database held by another thread, so the export's history row
// waits behind it, and that thread ends the process the moment the file is in place.
TEST(ExportAfterKillChild, DISABLED_ExportsAndIsKilledAfterTheRename) {
    const fs::path data = testing::child_mode_value("QUORVEL_TEST_DATA").value_or("");
    const fs::path target = testing::child_mode_value("QUORVEL_TEST_TARGET").value_or("");
    if (data.empty() || target.empty()) _exit(20);
    init_unfinished_files(data / "unfinished-files");
    auto opened = open_app_database(data);
    if (!opened.ok()) _exit(21);
    DbHandle db(std::move(opened).value());
    {
        auto guard = lock_db(db);
        if (!guard.ok() || !db_execute(*guard,
                                       "INSERT INTO connections (id, name, created_at, updated_at) "
                                       "VALUES ('conn-1', 'Prod', 1, 1)")
                                .ok())
            _exit(22);
    }
    std::atomic<bool> holding{false};
    std::thread killer([&] {
        auto guard = lock_db(db);
        holding = true;
        while (!fs::exists(target))
            std::this_thread::sleep_for(1ms);
        _exit(0);
    });
    while (!holding)
        std::this_thread::sleep_for(1ms);
    if (testing::child_mode_value("QUORVEL_TEST_KIND") == "pool") {
        // A data pool's workbook, as the pool export command writes it.
        const fs::path pool = data / "pool.duckdb";
        {
            auto made = duck::Database::open(pool.string());
            if (!made.ok()) _exit(24);
            auto conn = duck::Connection::connect(made.value());
            if (!conn.ok() || !conn->execute("CREATE TABLE accounts AS SELECT * FROM range(3) t(n)").ok())
                _exit(25);
        }
        ExportHistoryEntry row;
        row.connection_id = "conn-1";
        row.file_path = target.string();
        row.format = "xlsx";
        OwedExportRow owed(std::move(row), [] { return std::int64_t{1700000000}; });
        (void)export_pool_workbook(pool, target.string(), WhenExists::Refuse, owed.before_placing());
        owed.record(db);
        _exit(23);
    }
    QueryExportRequest request;
    request.connection_id = "conn-1";
    request.connection_name = "Prod";
    request.soql = "SELECT Id, Name FROM Account";
    request.columns = {"Id", "Name"};
    request.file_path = target.string();
    request.format = target.extension() == ".xlsx" ? "xlsx" : "csv";
    const auto records = nlohmann::ordered_json::parse(
        R"([{"Id":"001","Name":"Acme"},{"Id":"002","Name":"Beta"},{"Id":"003","Name":"Gamma"}])");
    const ObjectDescriber no_describe = [](const std::string&) -> Result<DescribeResponse> {
        return make_app_error(codes::kApi, "offline");
    };
    (void)export_query_results(db, no_describe, request, records, [] { return std::int64_t{1700000000}; });
    _exit(23);  // the history row was written: the kill never came between
}

// The child mode of the next start: set-up, then, once its clean-up has read the notes, the history.
TEST(ExportAfterKillChild, DISABLED_StartsAndListsTheHistory) {
    const fs::path data = testing::child_mode_value("QUORVEL_TEST_DATA").value_or("");
    const fs::path report = testing::child_mode_value("QUORVEL_TEST_REPORT").value_or("");
    if (data.empty() || report.empty()) _exit(20);
    AppHandle app{nullptr, std::make_shared<StateRegistry>()};
    if (!prepare_application(
             SetupShell{
                 app, [data] { return std::optional(data); }, [] { return std::optional<fs::path>(); }, {}})
             .ok())
        _exit(21);
    auto notes_left = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(data / "unfinished-files", ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            if (it->path().extension() == ".placed") return true;
        return false;
    };
    for (int i = 0; i < 3000 && notes_left(); ++i)
        std::this_thread::sleep_for(10ms);
    auto rows = list_export_history(*app.states->get<DbHandle>(), std::nullopt);
    if (!rows.ok()) _exit(22);
    std::ofstream out(report);
    for (const ExportHistoryEntry& row : *rows)
        out << row.file_path << " " << row.format << " " << row.record_count.value_or(-1) << " "
            << row.connection_id.value_or("-") << "\n";
    out.close();
    _exit(out ? 0 : 23);
}

bool exited_with_zero(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ExportAfterKillTest, AnExportKilledAfterItsRenameIsListedAtTheNextStart) {
    for (const auto& [kind, name] :
         {std::pair{"query", "result.csv"}, {"query", "result.xlsx"}, {"pool", "pool.xlsx"}}) {
        SCOPED_TRACE(name);
        testing::TempDir dir;
        const fs::path data = dir / "data";
        const fs::path target = dir / name;
        ASSERT_TRUE(exited_with_zero(
            testing::run_test_child("ExportAfterKillChild.DISABLED_ExportsAndIsKilledAfterTheRename",
                                    {{"QUORVEL_TEST_DATA", data.string()},
                                     {"QUORVEL_TEST_TARGET", target},
                                     {"QUORVEL_TEST_KIND", kind}})));
        ASSERT_TRUE(fs::exists(target));

        ASSERT_TRUE(exited_with_zero(testing::run_test_child(
            "ExportAfterKillChild.DISABLED_StartsAndListsTheHistory",
            {{"QUORVEL_TEST_DATA", data.string()}, {"QUORVEL_TEST_REPORT", (dir / "report.txt").string()}})));
        const std::string format = fs::path(name).extension().string().substr(1);
        EXPECT_EQ(testing::read_file(dir / "report.txt"), target.string() + " " + format + " 3 conn-1\n");
        EXPECT_EQ(testing::read_file(target).empty(), false);
    }
}

// A file at the export's name that is no longer the one the export put there (the user replaced it
// after the stop) is not the export's: nothing is listed.
TEST(ExportAfterKillTest, AFileReplacedSinceTheStopIsNotListed) {
    testing::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path target = dir / "result.csv";
    ASSERT_TRUE(exited_with_zero(
        testing::run_test_child("ExportAfterKillChild.DISABLED_ExportsAndIsKilledAfterTheRename",
                                {{"QUORVEL_TEST_DATA", data.string()}, {"QUORVEL_TEST_TARGET", target}})));
    fs::remove(target);
    testing::write_file(target, "the user's own file\n");
    ASSERT_TRUE(exited_with_zero(testing::run_test_child(
        "ExportAfterKillChild.DISABLED_StartsAndListsTheHistory",
        {{"QUORVEL_TEST_DATA", data.string()}, {"QUORVEL_TEST_REPORT", (dir / "report.txt").string()}})));
    EXPECT_EQ(testing::read_file(dir / "report.txt"), "");
    EXPECT_EQ(testing::read_file(target), "the user's own file\n");
}

}  // namespace
}  // namespace quorvel
