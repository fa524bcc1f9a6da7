// Files the user names: what a write may do to a file already there, the permission bits a replaced file
// keeps, and the temporaries a killed write leaves, which the next start removes (and nothing else).
#include "core/file_write.h"
#include "core/unfinished_files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

size_t temporaries_in(const fs::path& folder) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        n += is_temporary_name(entry.path().filename().string());
    return n;
}

TEST(UserFileWriteTest, ReplacesOnlyWhenAskedNeverAReadOnlyFileAndKeepsTheMode) {
    testing::TempDir dir;
    struct Case {
        const char* what;
        // What stands at the name first: "" nothing, "file" a file of `mode`, "folder", "dangling" a link.
        std::string there;
        unsigned mode;
        WhenExists when;
        const char* refusal;  // the end of the refusal, or nullptr when the write succeeds
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a new name",                    "",         0,     WhenExists::Refuse,  nullptr},
        {"a file, not agreed",            "file",     0640,  WhenExists::Refuse,  " already exists and was left as it is: choose another name, or agree to replace it"},
        {"a file, agreed",                "file",     0640,  WhenExists::Replace, nullptr},
        {"a private file, agreed",        "file",     0600,  WhenExists::Replace, nullptr},
        {"a read-only file, agreed",      "file",     0444,  WhenExists::Replace, " is read-only and was left as it is: make it writable, or choose another name"},
        {"a read-only file, not agreed",  "file",     0444,  WhenExists::Refuse,  " already exists and was left as it is: choose another name, or agree to replace it"},
        {"a folder, agreed",              "folder",   0,     WhenExists::Replace, " is a folder"},
        {"a link to nothing, not agreed", "dangling", 0,     WhenExists::Refuse,  " already exists and was left as it is: choose another name, or agree to replace it"},
    };
    // clang-format on
    int n = 0;
    for (const Case& c : cases) {
        const fs::path path = dir / ("out" + std::to_string(n++) + ".json");
        if (c.there == "file") {
            write_file(path, "the user's");
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        } else if (c.there == "folder") {
            fs::create_directory(path);
        } else if (c.there == "dangling") {
            fs::create_symlink(dir / "nowhere", path);
        }
        const auto failure = write_user_file(path, "new", c.when);
        if (!c.refusal) {
            EXPECT_FALSE(failure) << c.what << ": " << *failure;
            EXPECT_EQ(read_file(path), "new") << c.what;
            if (c.there == "file") {
                EXPECT_EQ(mode_of(path), c.mode) << c.what;
            }
        } else {
            ASSERT_TRUE(failure) << c.what;
            EXPECT_EQ(*failure, path.string() + c.refusal) << c.what;
            if (c.there == "file") {
                EXPECT_EQ(read_file(path), "the user's") << c.what;
                EXPECT_EQ(mode_of(path), c.mode) << c.what;
            }
        }
        EXPECT_EQ(temporaries_in(dir.path()), 0u) << c.what;
    }
}

TEST(UserFileWriteTest, AFileThatAppearsDuringTheWriteIsKept) {
    testing::TempDir dir;
    const fs::path path = dir / "report.csv";
    ASSERT_FALSE(destination_refusal(path, WhenExists::Refuse));
    const fs::path temporary = temporary_name_beside(path);
    write_file(temporary, "export");
    write_file(path, "written meanwhile by someone else");
    const auto failure = move_into_place(temporary, path, WhenExists::Refuse);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("already exists"), std::string::npos) << *failure;
    EXPECT_EQ(read_file(path), "written meanwhile by someone else");
    EXPECT_FALSE(fs::exists(temporary));
}

TEST(UserFileWriteTest, TemporaryNamesHaveOneForm) {
    const std::string name = temporary_name_beside("/x/result.xlsx").filename().string();
    EXPECT_TRUE(is_temporary_name(name)) << name;
    EXPECT_EQ(name.rfind("result.xlsx.tmp-", 0), 0u) << name;
    for (const char* other :
         {"result.xlsx", "result.xlsx.tmp-", "result.xlsx.tmp-19aed663970", "result.tmp-19AED6639703",
          "result.xlsx.tmp-19aed6639703x", ".tmp-19aed6639703"})
        EXPECT_FALSE(is_temporary_name(other)) << other;
}

// The child mode of killed_while_writing: a temporary noted in QUORVEL_TEST_NOTES and written, then
// an end without any destructor, as a kill ends a process.
TEST(UnfinishedFilesChild, DISABLED_WritesATemporaryAndIsKilled) {
    const auto notes = testing::child_mode_value("QUORVEL_TEST_NOTES");
    const auto temporary = testing::child_mode_value("QUORVEL_TEST_TEMPORARY");
    if (!notes || !temporary) _exit(20);
    init_unfinished_files(*notes);
    auto* unfinished = new UnfinishedFile(*temporary);
    write_file(unfinished->path, std::string(4096, 'x'));
    _exit(0);
}

// In a child process of its own (the test executable started again, never a fork of this one and its
// threads): a temporary beside `target`, noted in `notes` and written, left as a kill leaves it.
fs::path killed_while_writing(const fs::path& notes, const fs::path& target) {
    const fs::path temporary = temporary_name_beside(target);
    const int status = testing::run_test_child(
        "UnfinishedFilesChild.DISABLED_WritesATemporaryAndIsKilled",
        {{"QUORVEL_TEST_NOTES", notes.string()}, {"QUORVEL_TEST_TEMPORARY", temporary.string()}});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return temporary;
}

TEST(UnfinishedFilesTest, TheNextStartRemovesTheTemporariesOfAKilledWriteAndNothingElse) {
    testing::TempDir data, documents;
    init_unfinished_files(data / "unfinished-files");
    const fs::path left = killed_while_writing(data / "unfinished-files", documents / "result.xlsx");
    ASSERT_TRUE(fs::exists(left));
    // A write that ended normally leaves no note, and the user's own files are no business of the notes.
    ASSERT_FALSE(write_user_file(documents / "kept.json", "{}", WhenExists::Refuse));
    write_file(documents / "result.xlsx", "the user's workbook");
    // Between the two starts the temporary's name came to be a link to a user's file: never followed.
    const fs::path linked = killed_while_writing(data / "unfinished-files", documents / "linked.csv");
    fs::remove(linked);
    fs::create_symlink(documents / "kept.json", linked);
    const auto started = fs::file_time_type::clock::now() + std::chrono::seconds(5);

    const auto removed = remove_unfinished_files(started);
    EXPECT_EQ(removed, std::vector<fs::path>{left});
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(read_file(documents / "result.xlsx"), "the user's workbook");
    EXPECT_EQ(read_file(documents / "kept.json"), "{}");
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::is_empty(data / "unfinished-files"));

    // A temporary of this process's own work, noted after the start, is left to that work.
    const fs::path running = temporary_name_beside(documents / "running.csv");
    {
        UnfinishedFile unfinished(running);
        write_file(running, "in progress");
        EXPECT_TRUE(
            remove_unfinished_files(fs::file_time_type::clock::now() - std::chrono::seconds(5)).empty());
        EXPECT_TRUE(fs::exists(running));
    }
    EXPECT_FALSE(fs::exists(running));
    EXPECT_TRUE(fs::is_empty(data / "unfinished-files"));
}

}  // namespace
}  // namespace quorvel
