// The CRM client's folder uses only the core and the platform: what composes it with pools (the demo's
// sample pools, a removed connection's pool files) lives in the layers above.
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace quorvel {
namespace {

TEST(SalesforceLayeringTest, IncludesOnlyCoreAndPlatformBesidesItself) {
    const std::filesystem::path folder =
        testing::test_data_dir().parent_path().parent_path() / "src" / "salesforce";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        std::istringstream lines(testing::read_file(entry.path()));
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.starts_with("#include \"")) continue;
            const std::string target = line.substr(10, line.find('"', 10) - 10);
            const std::string top = target.substr(0, target.find('/'));
            EXPECT_TRUE(top == "salesforce" || top == "core" || top == "platform")
                << entry.path().filename().string() << " includes " << target;
        }
    }
    EXPECT_GT(files, 10u);
}

}  // namespace
}  // namespace quorvel
