// Files a user picks: a regular file is read whole, anything else is refused at once with a message that
// names it, and the size limit holds both before and while the file is read.
#include "core/picked_file.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel {
namespace {

using testing::TempDir;

TEST(PickedFileTest, ARegularFileIsReadWholeUpToItsLimit) {
    TempDir dir;
    testing::write_file(dir / "notes.txt", std::string(100, 'x'));
    auto read = read_picked_file(dir / "notes.txt", FileLimit{100, "tests"});
    ASSERT_FALSE(read.error) << *read.error;
    EXPECT_EQ(read.bytes, std::string(100, 'x'));

    auto past = read_picked_file(dir / "notes.txt", FileLimit{99, "tests"});
    ASSERT_TRUE(past.error);
    EXPECT_EQ(*past.error,
              "\"" + (dir / "notes.txt").string() + "\" is larger than the 99-byte limit for tests");
    EXPECT_EQ(past.bytes, "");

    auto missing = read_picked_file(dir / "gone.txt", kTextFileLimit);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(*missing.error, "No such file or directory (os error 2)");
}

TEST(PickedFileTest, SpecialFilesAreRefusedAtOnceNamingTheFile) {
    TempDir dir;
    for (const auto& file : testing::make_special_files(dir.path(), "txt")) {
        const auto started = std::chrono::steady_clock::now();
        auto read = read_picked_file(file.path, kTextFileLimit);
        auto checked = check_picked_file(file.path, kTextFileLimit);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << file.what;
        ASSERT_TRUE(read.error) << file.what;
        EXPECT_EQ(read.error->rfind("\"" + file.path.string() + "\" " + file.refusal, 0), 0u) << *read.error;
        EXPECT_EQ(checked, read.error) << file.what;
    }
    EXPECT_EQ(file_limit_text("/x/big.txt", kTextFileLimit),
              "\"/x/big.txt\" is larger than the 64 MiB limit for text files");
}

TEST(PickedFileTest, AFileLargerThanItsSizeSaysStopsAtTheLimitWhileItIsRead) {
    // Files under /proc say they are empty, yet they have text: only the count while reading finds it.
    auto read = read_picked_file("/proc/self/maps", FileLimit{64, "tests"});
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, "\"/proc/self/maps\" is larger than the 64-byte limit for tests");
    auto whole = read_picked_file("/proc/self/maps", kTextFileLimit);
    ASSERT_FALSE(whole.error) << *whole.error;
    EXPECT_GT(whole.bytes.size(), 64u);
}

}  // namespace
}  // namespace quorvel
