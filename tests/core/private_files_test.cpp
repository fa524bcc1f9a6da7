// Closing the data folder at start: a folder still open to others is walked and closed, what the user
// keeps there of their own is left, and a folder already closed is not walked again.
#include "core/private_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

unsigned permissions_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool made_by_the_app(std::string_view name) {
    return name == "pools";
}

// A data folder of `mode` holding a pool and a note of the user's own, both 0644.
fs::path old_data_folder(const testing::TempDir& dir, mode_t mode) {
    const fs::path data = dir / "data";
    fs::create_directories(data / "pools");
    testing::write_file(data / "pools" / "old.duckdb", "");
    testing::write_file(data / "my-notes.txt", "mine");
    ::chmod((data / "pools" / "old.duckdb").c_str(), 0644);
    ::chmod((data / "my-notes.txt").c_str(), 0644);
    ::chmod((data / "pools").c_str(), 0755);
    ::chmod(data.c_str(), mode);
    return data;
}

TEST(MakeFolderPrivateTest, ClosesAnOpenFolderWithWhatTheApplicationMadeInIt) {
    testing::TempDir dir;
    const fs::path data = old_data_folder(dir, 0755);
    EXPECT_EQ(make_folder_private(data, made_by_the_app), std::nullopt);
    EXPECT_EQ(permissions_of(data), 0700u);
    EXPECT_EQ(permissions_of(data / "pools"), 0700u);
    EXPECT_EQ(permissions_of(data / "pools" / "old.duckdb"), 0600u);
    EXPECT_EQ(permissions_of(data / "my-notes.txt"), 0644u);
}

TEST(MakeFolderPrivateTest, MakesANewFolderAndWalksNoFolderAlreadyClosed) {
    testing::TempDir dir;
    EXPECT_EQ(make_folder_private(dir / "new" / "data", made_by_the_app), std::nullopt);
    EXPECT_EQ(permissions_of(dir / "new" / "data"), 0700u);
    EXPECT_EQ(permissions_of(dir / "new"), 0700u);

    // Closed at an earlier start: what is in it is not visited again.
    const fs::path data = old_data_folder(dir, 0700);
    EXPECT_EQ(make_folder_private(data, made_by_the_app), std::nullopt);
    EXPECT_EQ(permissions_of(data), 0700u);
    EXPECT_EQ(permissions_of(data / "pools" / "old.duckdb"), 0644u);
}

}  // namespace
}  // namespace quorvel
