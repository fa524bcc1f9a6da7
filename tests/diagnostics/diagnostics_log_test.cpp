// The diagnostics log: entry format, rotation at 512 KiB, tail reading, clearing, concurrent writers and
// the panic hook. The log path is process-wide and set once, so one fixture owns it for this binary.
#include "diagnostics/diagnostics_log.h"
#include "core/panic.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <regex>
#include <stdexcept>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Runs the diagnostics log against real files in one temporary directory shared by the tests of
// this fixture. The path is fixed before the first test, and SetUp removes the log and its rotated
// copy so no test sees text or sizes left by another. Tests plant a file of a chosen size, append
// through the logger or call the panic hook, then compare the files or what the reader returns.
class DiagnosticsLogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        init_diagnostics_log(dir_->path() / "diagnostics.log");
        init_diagnostics_log(dir_->path() / "ignored.log");  // a second call keeps the first path
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override { clear_diagnostics_files(); }

    static fs::path log() { return dir_->path() / "diagnostics.log"; }
    static fs::path old_log() { return dir_->path() / "diagnostics.log.old"; }
    static testing::TempDir* dir_;
};
testing::TempDir* DiagnosticsLogTest::dir_ = nullptr;

TEST_F(DiagnosticsLogTest, PathIsSetOnceAndEntriesHaveTheTemplate) {
    EXPECT_EQ(*diagnostics_log_path(), log());
    EXPECT_EQ(rotated_log_path(log()), old_log());
    append_diagnostics_line("WINDOW_ERROR", "first line\nsecond line");
    std::string text = read_file(log());
    // The fraction of a second may be absent or have 3, 6 or 9 digits, and the offset is UTC.
    // regex_match has to cover the full text, so this also proves a single entry with its inner
    // line break kept.
    std::regex entry(
        R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00\] WINDOW_ERROR: first line\nsecond line\n$)");
    EXPECT_TRUE(std::regex_match(text, entry)) << text;
}

TEST_F(DiagnosticsLogTest, RotatesOnlyAboveTheLimit) {
    // 524288 is 512 * 1024, exactly the limit. The size is checked before the entry is added, so
    // this file stays and grows past the limit; one byte more, as below, rotates it first.
    write_file(log(), std::string(524288, 'a'));
    append_diagnostics_line("K", "m");
    EXPECT_FALSE(fs::exists(old_log()));
    EXPECT_GT(fs::file_size(log()), 524288u);

    write_file(old_log(), "older");
    write_file(log(), std::string(524289, 'b'));
    append_diagnostics_line("K", "m");
    EXPECT_EQ(fs::file_size(old_log()), 524289u);  // replaced the older rotated log
    EXPECT_EQ(read_file(log()).substr(0, 1), "[");
}

TEST_F(DiagnosticsLogTest, ReadReturnsTheTailFromAWholeLine) {
    EXPECT_EQ(read_diagnostics_text(), "");  // no log yet

    std::string content;
    while (content.size() < 100000)
        content += "line " + std::to_string(content.size()) + "\n";
    content.resize(100000);
    write_file(log(), content);
    std::string text = read_diagnostics_text();
    // The tail window begins at 100000 - 65536 = 34464. That offset may fall inside a line, so the
    // reader skips to the first line break from there and starts just after it.
    size_t cut = content.find('\n', 100000 - 65536);
    EXPECT_EQ(text, content.substr(cut + 1));

    // 65535 + 1 = 65536 bytes fit the window exactly, so nothing is cut. Skipping to a line break
    // here would drop the only line and return nothing.
    std::string exact(65535, 'x');
    exact += '\n';
    write_file(log(), exact);
    EXPECT_EQ(read_diagnostics_text(), exact);
}

TEST_F(DiagnosticsLogTest, InvalidBytesReadBackAsReplacementCharacter) {
    // 0xFF cannot occur in UTF-8, and EF BF BD encodes U+FFFD. The z after each escape is not a
    // hex digit, so it ends the escape and stays a character of its own.
    write_file(log(), "a\xFFz\n");
    EXPECT_EQ(read_diagnostics_text(), "a\xEF\xBF\xBDz\n");
}

TEST_F(DiagnosticsLogTest, ClearRemovesBothFilesAndToleratesMissingOnes) {
    clear_diagnostics_files();
    write_file(log(), "x");
    write_file(old_log(), "y");
    clear_diagnostics_files();
    EXPECT_FALSE(fs::exists(log()));
    EXPECT_FALSE(fs::exists(old_log()));
    EXPECT_EQ(read_diagnostics_text(), "");
}

TEST_F(DiagnosticsLogTest, ConcurrentWritersNeverLoseTheRotatedLogOrMixEntries) {
    // The file starts 287 bytes below the limit and an entry takes 133 to 143 bytes, so the third
    // entry crosses it and the fourth rotates. All 1600 entries come to at most 228800 bytes, too
    // few for a second rotation, which would replace the first rotated log and lose entries.
    write_file(log(), std::string(524000, 'a') + "\n");
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                append_diagnostics_line("T" + std::to_string(t), std::string(100, 'm'));
        });
    }
    for (auto& w : writers)
        w.join();
    // Exactly one rotation happened; every entry is in the current log or the rotated one, whole.
    std::string all = read_file(old_log()) + read_file(log());
    size_t entries = 0;
    std::regex line(R"(\[[^\]]+\] T\d: m{100}\n)");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), line); it != std::sregex_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 1600u);
}

TEST_F(DiagnosticsLogTest, PanicHookWritesTextLocationAndBacktraceThenCallsThePreviousHook) {
    int previous_calls = 0;
    PanicHook previous = [&](const PanicInfo&) { ++previous_calls; };
    // With the first and last fields empty the heading is only the location, and the log adds the
    // line break the backtrace lacks.
    panic_log_hook(PanicInfo{"", "src/x.cpp:12", "  frame0\n  frame1", ""}, previous);
    EXPECT_EQ(previous_calls, 1);
    std::string text = read_file(log());
    EXPECT_NE(text.find("] PANIC: panic at src/x.cpp:12\n  frame0\n  frame1\n"), std::string::npos) << text;
}

TEST_F(DiagnosticsLogTest, ACaughtExceptionIsLoggedWithItsThreadNeverAtUnknown) {
    PanicHook previous = set_panic_hook([](const PanicInfo& info) { panic_log_hook(info, nullptr); });
    PanicInfo seen;
    std::thread worker([&seen] {
        pthread_setname_np(pthread_self(), "qv-crash-test");
        // set_panic_hook returns the hook it replaces, so installing null first is how the worker
        // gets hold of the logging hook to wrap it.
        PanicHook logging = set_panic_hook(nullptr);
        set_panic_hook([&seen, logging](const PanicInfo& info) {
            seen = info;
            logging(info);
        });
        try {
            throw std::runtime_error("vector index out of range");
        } catch (...) {
            EXPECT_EQ(report_current_exception(), "vector index out of range");
        }
    });
    worker.join();
    // The installed hook holds a reference to the local seen, so it must be gone before this test
    // returns.
    set_panic_hook(previous);
    EXPECT_EQ(seen.location, "");
    EXPECT_EQ(seen.thread, "qv-crash-test");
    std::string text = read_file(log());
    EXPECT_NE(text.find("] PANIC: vector index out of range (thread qv-crash-test)\n  "), std::string::npos)
        << text;
    EXPECT_EQ(text.find("unknown"), std::string::npos) << text;
}

TEST_F(DiagnosticsLogTest, ALogThatCannotBeWrittenIsSaidByTheReaderNotShownEmpty) {
    testing::CommandRunner runner;
    EXPECT_EQ(diagnostics_log_problem(), std::nullopt);  // no log yet, and its folder takes one
    auto empty = runner.call("read_diagnostics");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "");

    // A folder stands where the log goes: the entry is lost, and the reader says why.
    fs::create_directory(log());
    append_diagnostics_line("WINDOW_ERROR", "lost");
    const auto problem = diagnostics_log_problem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->rfind(
                  "Quorvel cannot write its diagnostics log at " + log().string() + " (Is a directory", 0),
              0u)
        << *problem;
    auto refused = runner.call("read_diagnostics");
    ASSERT_FALSE(refused.ok());
    // The command passes the same sentence on as an error, so a lost entry cannot look like an
    // empty log.
    EXPECT_EQ(refused.error(), make_app_error_owned(codes::kIo, std::string(*problem)));

    // Once an entry goes in again, all is well.
    fs::remove(log());
    append_diagnostics_line("WINDOW_ERROR", "kept");
    EXPECT_EQ(diagnostics_log_problem(), std::nullopt);
    auto text = runner.call("read_diagnostics");
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->get<std::string>().find("WINDOW_ERROR: kept"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
