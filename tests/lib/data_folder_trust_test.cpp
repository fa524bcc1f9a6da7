// A data folder that another account on the machine (uid 65534, "nobody") owns or may write is refused
// before anything is written there; inside the user's own folder no link is followed, so a link in place
// of the log, the database or the pools folder never sends the app's writes elsewhere; a pool file and
// its .wal are the owner's alone from the moment DuckDB makes them. Set-up runs in a child process (it
// stores process-wide values once); the other account's moves are processes of their own, through
// setpriv.
#include "core/data_folder_lock.h"
#include "core/private_files.h"
#include "core/states.h"
#include "data_pool/duckdb.h"
#include "diagnostics/diagnostics_log.h"
#include "lib/setup.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel {
namespace folder_trust {

namespace fs = std::filesystem;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kOtherUser = 65534;

const char* why_no_other_user() {
    if (::geteuid() != 0) return "acting as a second user (uid 65534) needs root";
    if (::access(kSetpriv, X_OK) != 0) return "acting as a second user needs /usr/bin/setpriv";
    return nullptr;
}

// Runs `argv` as uid 65534; whether it succeeded.
bool as_other_user(const std::vector<std::string>& argv) {
    std::vector<std::string> full = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    const pid_t pid = testing::spawn_process(full);
    if (pid < 0) return false;
    const int status = testing::wait_for_process(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The child: set-up on `data`; when it is refused, its text into `report` and exit 3. Otherwise a log
// entry and the pools folder as the pool writers make it, the folder's outcome into `report`.
TEST(DataFolderTrustChild, DISABLED_StartsAndWrites) {
    const auto data = testing::child_mode_value("QUORVEL_TEST_DATA");
    const auto report = testing::child_mode_value("QUORVEL_TEST_REPORT");
    if (!data || !report) _exit(20);
    AppHandle app{nullptr, std::make_shared<StateRegistry>()};
    auto prepared = prepare_application(SetupShell{app,
                                                   [data] { return std::optional<fs::path>(*data); },
                                                   [] { return std::optional<fs::path>(); },
                                                   {}});
    std::ofstream out(*report);
    if (!prepared.ok()) {
        out << prepared.error().to_text();
        out.close();
        _exit(3);
    }
    append_diagnostics_line("TEST", "a line");
    auto pools = make_private_folder(fs::path(*data) / "pools");
    out << (pools ? *pools : "made");
    out.close();
    _exit(0);
}

struct ChildRun {
    int exit_code = -1;
    std::string report;
};

ChildRun start_in_a_child(const fs::path& data, const fs::path& report) {
    const int status = testing::run_test_child(
        "DataFolderTrustChild.DISABLED_StartsAndWrites",
        {{"QUORVEL_TEST_DATA", data.string()}, {"QUORVEL_TEST_REPORT", report.string()}});
    ChildRun run;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.report = testing::read_file(report);
    return run;
}

class DataFolderTrustTest : public ::testing::Test {
  protected:
    DataFolderTrustTest() {
        // The other user may pass through the test's folder to reach a folder of theirs inside it.
        fs::permissions(dir_.path(), fs::perms(0711));
        testing::write_file(dir_ / "mine.txt", "mine\n");
        ::chmod((dir_ / "mine.txt").c_str(), 0600);
    }

    // The user's file that a planted link points at is as it was.
    void expect_mine_untouched() { EXPECT_EQ(testing::read_file(dir_ / "mine.txt"), "mine\n"); }

    testing::TempDir dir_;
};

TEST_F(DataFolderTrustTest, AFolderAnotherUserOwnsOrMayWriteIsRefusedBeforeAnythingIsWritten) {
    if (const char* why = why_no_other_user()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        bool theirs;
        mode_t mode;
        const char* told;
    };
    const Case cases[] = {
        {"theirs", true, 0755, "belongs to another user (uid 65534)"},
        {"open-to-all", false, 0777, "can be written by other users (mode 0777)"},
        {"open-to-group", false, 0770, "can be written by other users (mode 0770)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = dir_ / c.name;
        fs::create_directory(data);
        ::chmod(data.c_str(), c.mode);
        // Theirs, or shared with a group they are in.
        ASSERT_EQ(::chown(data.c_str(), c.theirs ? kOtherUser : ::geteuid(), kOtherUser), 0);
        // The other user puts a link where the log goes, to a file of this user's.
        ASSERT_TRUE(as_other_user(
            {"/bin/ln", "-s", (dir_ / "mine.txt").string(), (data / "diagnostics.log").string()}));

        auto lock = lock_data_folder(data);
        ASSERT_FALSE(lock.ok());
        EXPECT_EQ(lock.error().code, "VALIDATION_ERROR");
        EXPECT_NE(lock.error().message.find("The data folder " + data.string() + " " + c.told),
                  std::string::npos)
            << lock.error().message;

        const ChildRun run = start_in_a_child(data, dir_ / (std::string(c.name) + ".report"));
        EXPECT_EQ(run.exit_code, 3) << run.report;
        EXPECT_NE(run.report.find(c.told), std::string::npos) << run.report;
        EXPECT_FALSE(fs::exists(data / "quorvel.db"));
        EXPECT_FALSE(fs::exists(data / "quorvel.lock"));
        expect_mine_untouched();
    }
}

TEST_F(DataFolderTrustTest, ALinkInTheUsersOwnFolderIsNeverFollowed) {
    const fs::path data = dir_ / "data";
    fs::create_directory(data);
    ::chmod(data.c_str(), 0700);
    fs::create_directory(dir_ / "elsewhere");
    fs::create_symlink(dir_ / "mine.txt", data / "diagnostics.log");
    fs::create_symlink(dir_ / "elsewhere", data / "pools");

    const ChildRun run = start_in_a_child(data, dir_ / "report.txt");
    ASSERT_EQ(run.exit_code, 0) << run.report;
    EXPECT_NE(run.report.find("it is a link"), std::string::npos) << run.report;
    expect_mine_untouched();
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    EXPECT_EQ(mode_of(dir_ / "elsewhere") & 077, 0755 & 077);

    // A link in place of the database is refused, not opened.
    const fs::path linked = dir_ / "linked-db";
    fs::create_directory(linked);
    ::chmod(linked.c_str(), 0700);
    fs::create_symlink(dir_ / "mine.txt", linked / "quorvel.db");
    const ChildRun db_run = start_in_a_child(linked, dir_ / "db-report.txt");
    EXPECT_EQ(db_run.exit_code, 3) << db_run.report;
    EXPECT_NE(db_run.report.find("failed to open database"), std::string::npos) << db_run.report;
    expect_mine_untouched();
}

TEST_F(DataFolderTrustTest, APoolFileAndItsWalAreTheOwnersFromTheMomentTheyAreMade) {
    const mode_t before = ::umask(022);
    const fs::path pool = dir_ / "pool.duckdb";
    {
        auto db = duck::Database::open(pool.string());
        ASSERT_TRUE(db.ok()) << db.error().to_text();
        auto conn = duck::Connection::connect(db.value());
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->execute("CREATE TABLE t AS SELECT range AS n FROM range(1000)").ok());
        ASSERT_TRUE(fs::exists(dir_ / "pool.duckdb.wal"));
        EXPECT_EQ(mode_of(pool), 0600u);
        EXPECT_EQ(mode_of(dir_ / "pool.duckdb.wal"), 0600u);
    }
    // Once no pool is open the user's umask is back for the files the user asks for.
    EXPECT_EQ(::umask(before), 022u);
}

}  // namespace folder_trust
}  // namespace quorvel
