// The set-up hook on a clean data folder and on one whose database cannot be opened. Each case runs in
// a child process of its own, since set-up stores process-wide values once.
#include "lib/setup.h"
#include "core/app_globals.h"
#include "core/db_handle.h"
#include "core/global_app.h"
#include "core/sqlite.h"
#include "core/states.h"
#include "db/app_database.h"
#include "diagnostics/diagnostics_log.h"
#include "inference/engine.h"
#include "inference/stt/capture/capture.h"
#include "inference/stt/stt_state.h"
#include "salesforce/oauth.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

SetupShell shell_for(const fs::path& data, std::optional<fs::path> documents, AppHandle app) {
    return SetupShell{
        std::move(app), [data] { return std::optional(data); }, [documents] { return documents; }, {}};
}

void check_clean_start(const fs::path& data) {
    AppHandle app{nullptr, std::make_shared<StateRegistry>()};
    auto prepared = prepare_application(shell_for(data, fs::path("/home/someone/Documents"), app));
    if (!prepared.ok()) std::exit(10);
    if (!fs::exists(data / "quorvel.db")) std::exit(11);
    if (fs::exists(data / "diagnostics.log")) std::exit(12);
    if (diagnostics_log_path() != data / "diagnostics.log") std::exit(13);
    auto db = app.states->get<DbHandle>();
    if (!db || !db->valid()) std::exit(14);
    auto guard = lock_db(*db);
    if (!guard.ok() || read_schema_version(*guard).value() != kSchemaVersion) std::exit(15);
    if (!global_app_handle() || global_app_handle()->states != app.states) std::exit(16);
    if (!app.states->get<CancelHandle>()) std::exit(19);
    if (auto ai = app.states->get<AiState>(); !ai || peek_ai_engine(*ai)) std::exit(20);  // no engine yet
    if (auto stt = app.states->get<SttState>(); !stt || stt->download_cancel.load()) std::exit(21);
    if (auto capture = app.states->get<CaptureSupervisor>(); !capture || capture->host) std::exit(22);
    if (DOCUMENTS_DIR.get() != fs::path("/home/someone/Documents")) std::exit(17);
    // A second set-up keeps the first values.
    if (DOCUMENTS_DIR.set("/elsewhere") || DOCUMENTS_DIR.get() != fs::path("/home/someone/Documents"))
        std::exit(18);
    std::exit(0);
}

// The child modes: set-up in a process of its own, the test executable started again (never a fork of a
// test process, whose threads may hold locks the child would wait on).
TEST(RunSetupChild, DISABLED_StartsClean) {
    check_clean_start(testing::child_mode_value("QUORVEL_TEST_DATA").value_or("/nonexistent"));
}

TEST(RunSetupChild, DISABLED_RunsSetUp) {
    run_setup(shell_for(testing::child_mode_value("QUORVEL_TEST_DATA").value_or("/nonexistent"), std::nullopt,
                        AppHandle{nullptr, std::make_shared<StateRegistry>()}));
    std::exit(31);
}

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunSetupTest, CleanStartCreatesTheDatabaseAndRegistersTheStates) {
    testing::TempDir dir;
    EXPECT_EQ(exit_code_of(testing::run_test_child("RunSetupChild.DISABLED_StartsClean",
                                                   {{"QUORVEL_TEST_DATA", (dir / "data").string()}})),
              0);
}

TEST(RunSetupTest, MissingDataFolderStops) {
    SetupShell shell{
        AppHandle{}, [] { return std::optional<fs::path>(); }, [] { return std::optional<fs::path>(); }, {}};
    auto prepared = prepare_application(shell);
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error().message, "app data dir unavailable");
}

TEST(RunSetupTest, UnopenableDatabaseStopsWithExitCode1AndALogEntryButNoPanic) {
    testing::TempDir dir;
    fs::create_directories(dir / "data" / "quorvel.db");  // a folder where the file should be
    EXPECT_EQ(exit_code_of(testing::run_test_child("RunSetupChild.DISABLED_RunsSetUp",
                                                   {{"QUORVEL_TEST_DATA", (dir / "data").string()}},
                                                   dir / "output.txt")),
              1);
    EXPECT_NE(testing::read_file(dir / "output.txt").find("could not open its database at"),
              std::string::npos);
    std::string log = testing::read_file(dir / "data" / "diagnostics.log");
    EXPECT_NE(log.find("START_FAILED: failed to open database: [DB_ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find("PANIC"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(dir / "data" / "quorvel.db"));
}

// In the child: standard output into `out`, standard error into `err`, and what the window would show
// into `shown`.
void stop_on_database(const fs::path& data, const fs::path& out, const fs::path& err, const fs::path& shown) {
    if (!std::freopen(out.c_str(), "w", stdout)) std::exit(30);
    if (!std::freopen(err.c_str(), "w", stderr)) std::exit(32);
    SetupShell shell = shell_for(data, std::nullopt, AppHandle{nullptr, std::make_shared<StateRegistry>()});
    shell.show_start_failure = [shown](const std::string& notice) {
        std::FILE* file = std::fopen(shown.c_str(), "w");
        if (!file) return;
        std::fputs(notice.c_str(), file);
        std::fclose(file);
    };
    run_setup(shell);
    std::exit(31);
}

TEST(RunSetupChild, DISABLED_StopsOnTheDatabase) {
    auto value = [](const char* name) {
        return fs::path(testing::child_mode_value(name).value_or("/nonexistent"));
    };
    stop_on_database(value("QUORVEL_TEST_DATA"), value("QUORVEL_TEST_OUT"), value("QUORVEL_TEST_ERR"),
                     value("QUORVEL_TEST_SHOWN"));
}

TEST(RunSetupTest, ACorruptDatabaseIsExplainedOnceOnStandardErrorAndLeftAsItIs) {
    testing::TempDir dir;
    fs::create_directories(dir / "data");
    const fs::path file = dir / "data" / "quorvel.db";
    const std::string garbage(8192, 'x');
    testing::write_file(file, garbage);
    EXPECT_EQ(exit_code_of(testing::run_test_child("RunSetupChild.DISABLED_StopsOnTheDatabase",
                                                   {{"QUORVEL_TEST_DATA", (dir / "data").string()},
                                                    {"QUORVEL_TEST_OUT", (dir / "out.txt").string()},
                                                    {"QUORVEL_TEST_ERR", (dir / "err.txt").string()},
                                                    {"QUORVEL_TEST_SHOWN", (dir / "shown.txt").string()}})),
              1);
    const std::string expected_start = "Quorvel could not open its database at " + file.string() + " (";
    const std::string err = testing::read_file(dir / "err.txt");
    EXPECT_EQ(err.rfind(expected_start, 0), 0u) << err;
    EXPECT_NE(err.find("The file was left as it is"), std::string::npos) << err;
    // One notice and nothing else: no second copy, no panic report.
    EXPECT_EQ(testing::read_file(dir / "shown.txt") + "\n", err);
    EXPECT_EQ(testing::read_file(dir / "out.txt"), "");
    // The unreadable file is never replaced by a fresh database.
    EXPECT_EQ(testing::read_file(file), garbage);
}

}  // namespace
}  // namespace quorvel
