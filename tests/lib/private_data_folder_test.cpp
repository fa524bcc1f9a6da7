// The data folder is its owner's alone: on a new folder and on one an earlier version left readable by
// all, set-up leaves the folder 0700 and what it holds 0600, so that a second account on the machine
// (uid 65534, "nobody") can read none of it, while a file the user names elsewhere keeps the user's umask.
// Set-up runs in a process of its own (it stores process-wide values once), the test executable started
// again in a child mode; the second account's reads are processes of their own, started through setpriv.
#include "core/file_write.h"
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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Whether uid 65534 can read `path`: a folder's listing, a file's bytes.
bool nobody_can_read(const fs::path& path) {
    const bool folder = fs::is_directory(path);
    testing::SpawnOptions quiet;
    quiet.out = "/dev/null";
    const pid_t pid = testing::spawn_process({kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                              "--", folder ? "/bin/ls" : "/bin/cat", path.string()},
                                             quiet);
    if (pid < 0) return true;  // counted as readable: the check itself failed
    const int status = testing::wait_for_process(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Why the second user's reads cannot be tried here, or nothing.
const char* why_no_second_user() {
    if (::geteuid() != 0) return "reading as a second user (uid 65534) needs root";
    if (::access(kSetpriv, X_OK) != 0) return "reading as a second user needs /usr/bin/setpriv";
    return nullptr;
}

std::vector<fs::path> reported(const fs::path& report) {
    std::vector<fs::path> paths;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);)
        paths.emplace_back(line);
    return paths;
}

// In the child: set-up on `data`, then what a session writes there (the browser port, a pool, a log
// entry) while the database is open; then each path under `data` with its mode, one a line, into
// `report`.
void start_and_report(const fs::path& data, const fs::path& report) {
    ::umask(022);
    AppHandle app{nullptr, std::make_shared<StateRegistry>()};
    if (!prepare_application(
             SetupShell{
                 app, [data] { return std::optional(data); }, [] { return std::optional<fs::path>(); }, {}})
             .ok())
        _exit(10);
    if (write_file_atomically(data / "browser-port", "41234\n")) _exit(11);
    append_diagnostics_line("TEST", "a line");
    if (make_private_folder(data / "pools")) _exit(15);  // as the pool writers make it
    {
        auto pool = duck::Database::open((data / "pools" / "made.duckdb").string());
        if (!pool.ok()) _exit(12);
        auto conn = duck::Connection::connect(pool.value());
        if (!conn.ok() || !conn->execute("CREATE TABLE t AS SELECT 1 AS n").ok()) _exit(13);
    }
    std::ofstream out(report);
    out << data.string() << "\n";
    for (const auto& entry : fs::recursive_directory_iterator(data))
        out << entry.path().string() << "\n";
    out.close();
    _exit(out ? 0 : 14);
}

// The child mode: set-up in a process of its own.
TEST(PrivateDataFolderChild, DISABLED_StartsAndReports) {
    const auto data = testing::child_mode_value("QUORVEL_TEST_DATA");
    const auto report = testing::child_mode_value("QUORVEL_TEST_REPORT");
    if (!data || !report) _exit(20);
    start_and_report(*data, *report);
}

// Set-up on `data` in a child process, and the paths it left there.
std::vector<fs::path> start_in_a_child(const fs::path& data, const fs::path& report) {
    const int status = testing::run_test_child(
        "PrivateDataFolderChild.DISABLED_StartsAndReports",
        {{"QUORVEL_TEST_DATA", data.string()}, {"QUORVEL_TEST_REPORT", report.string()}});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return reported(report);
}

class PrivateDataFolderTest : public ::testing::Test {
  protected:
    PrivateDataFolderTest() {
        // The second user may pass through the test's folder, so only the data folder's own modes stop it.
        fs::permissions(dir_.path(), fs::perms(0711));
    }

    void expect_private(const std::vector<fs::path>& paths) {
        for (const fs::path& path : paths) {
            if (fs::is_symlink(path)) continue;
            const mode_t mode = mode_of(path);
            EXPECT_EQ(mode & 077, 0u) << path << " is " << std::oct << mode;
            EXPECT_FALSE(nobody_can_read(path)) << path;
        }
        // The modes hold of themselves: with the folder opened to passers-by, the files stay unreadable.
        const fs::path data = paths.front();
        ::chmod(data.c_str(), 0711);
        for (const fs::path& path : paths) {
            if (path != data && !fs::is_symlink(path)) {
                EXPECT_FALSE(nobody_can_read(path)) << path;
            }
        }
        ::chmod(data.c_str(), 0700);
    }

    testing::TempDir dir_;
};

TEST_F(PrivateDataFolderTest, ANewDataFolderAndWhatASessionMakesInItAreTheOwnersAlone) {
    if (const char* why = why_no_second_user()) {
        GTEST_SKIP() << why;
    }
    const fs::path data = dir_ / "data";
    const auto paths = start_in_a_child(data, dir_ / "report.txt");
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(mode_of(data), 0700u);
    for (const char* name : {"quorvel.db", "quorvel.db-wal", "quorvel.db-shm", "browser-port",
                             "diagnostics.log", "pools/made.duckdb"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), data / name), paths.end()) << name;
    expect_private(paths);

    // A file the user names in a folder of the user's own is made as the user's umask says.
    const mode_t before = ::umask(022);
    const fs::path exported = dir_ / "export.csv";
    EXPECT_FALSE(write_user_file(exported, "Id\n", WhenExists::Refuse));
    ::umask(before);
    EXPECT_EQ(mode_of(exported), 0644u);
    EXPECT_TRUE(nobody_can_read(exported));
}

TEST_F(PrivateDataFolderTest, AFolderAnEarlierVersionLeftOpenIsClosedAtStart) {
    if (const char* why = why_no_second_user()) {
        GTEST_SKIP() << why;
    }
    const fs::path data = dir_ / "data";
    fs::create_directories(data / "pools");
    fs::create_directories(data / "models");
    for (const char* name :
         {"quorvel.db", "browser-port", "diagnostics.log", "pools/old.duckdb", "models/model.gguf"})
        testing::write_file(data / name, "");
    for (const auto& entry : fs::recursive_directory_iterator(data))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(data.c_str(), 0755);
    // A link to a file elsewhere is the user's own arrangement: neither it nor its target is changed.
    testing::write_file(dir_ / "elsewhere.txt", "shared");
    ::chmod((dir_ / "elsewhere.txt").c_str(), 0644);
    fs::create_symlink(dir_ / "elsewhere.txt", data / "linked.txt");
    ASSERT_TRUE(nobody_can_read(data / "quorvel.db"));  // the check sees what it should
    // What the user keeps there of their own is theirs: only the folder closes it to others.
    testing::write_file(data / "my-notes.txt", "mine");
    ::chmod((data / "my-notes.txt").c_str(), 0644);

    auto paths = start_in_a_child(data, dir_ / "report.txt");
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(mode_of(data / "my-notes.txt"), 0644u);
    EXPECT_FALSE(nobody_can_read(data / "my-notes.txt"));
    std::erase(paths, data / "my-notes.txt");
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "quorvel.db"), 0600u);
    EXPECT_EQ(mode_of(data / "pools"), 0700u);
    expect_private(paths);
    EXPECT_EQ(mode_of(dir_ / "elsewhere.txt"), 0644u);
    EXPECT_TRUE(nobody_can_read(dir_ / "elsewhere.txt"));
}

}  // namespace
}  // namespace quorvel
