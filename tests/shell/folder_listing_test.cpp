// The in-page file chooser's folder listing: order, sizes, the parent, the home default and the refusals.
#include "shell/folder_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Builds a small folder tree on disk and compares what list_folder returns for it, both the
// listing and the refusals. SetUp makes two folders, two files and a link to a folder, and
// TearDown removes them, so each test starts from the same tree.
class FolderListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart, and the removal
        // below clears what an earlier run with the same id left.
        root_ = fs::temp_directory_path() / ("quorvel-listing-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "beta");
        fs::create_directories(root_ / "Alpha");
        std::ofstream(root_ / "b.csv") << "Id\n";
        std::ofstream(root_ / "A.xlsx") << "";
        fs::create_directory_symlink(root_ / "beta", root_ / "link-to-beta");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(FolderListingTest, FoldersComeFirstThenFilesEachByNameWithSizesOfFilesOnly) {
    // The trailing slash is dropped from the path in the answer.
    auto listing = list_folder(root_.string() + "/", "/nowhere");
    ASSERT_TRUE(listing.ok()) << listing.error().message;
    EXPECT_EQ((*listing)["path"], root_.string());
    EXPECT_EQ((*listing)["parent"], root_.parent_path().string());
    // The link is listed as a folder because its target is one. The 3 bytes of b.csv are "Id" and
    // the newline.
    EXPECT_EQ((*listing)["entries"].dump(),
              R"([{"name":"Alpha","dir":true},{"name":"beta","dir":true},{"name":"link-to-beta","dir":true},)"
              R"({"name":"A.xlsx","dir":false,"size":0},{"name":"b.csv","dir":false,"size":3}])");

    // Without a path the second argument is listed. An empty folder gives an empty list, not an
    // error.
    auto home = list_folder(std::nullopt, (root_ / "Alpha").string());
    ASSERT_TRUE(home.ok());
    EXPECT_EQ((*home)["path"], (root_ / "Alpha").string());
    EXPECT_TRUE((*home)["entries"].empty());

    auto top = list_folder("/", "/");
    ASSERT_TRUE(top.ok());
    EXPECT_TRUE((*top)["parent"].is_null());
}

TEST_F(FolderListingTest, RefusesWhatIsNotAnAbsoluteReadableFolder) {
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string file = (root_ / "b.csv").string();
    const std::string missing = (root_ / "gone").string();
    // clang-format off
    const Case cases[] = {
        {"relative/path", "Give the full path of a folder, starting with /"},
        {"",              "Give the full path of a folder, starting with /"},
        {missing,         "No folder at " + missing},
        {file,            file + " is not a folder"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The empty path is refused although a usable home is passed: the home stands in for a
        // path that is absent, not for an empty one.
        auto listing = list_folder(c.path, "/");
        ASSERT_FALSE(listing.ok()) << c.path;
        EXPECT_EQ(listing.error().code, "VALIDATION_ERROR");
        EXPECT_EQ(listing.error().message, c.message);
    }
}

}  // namespace
}  // namespace quorvel
