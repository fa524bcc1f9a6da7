// Export paths: full paths stay, names land in the Documents folder, nothing lands in the working directory.
#include "export/export_path.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ResolveExportPathTest, FullPathsStayAndNamesGoToTheDocumentsFolder) {
    struct Case {
        std::string path;
        std::optional<std::filesystem::path> documents;
        std::string resolved;  // empty: refused
    };
    // clang-format off
    const Case cases[] = {
        {"/tmp/out.csv",        "/home/me/Documents", "/tmp/out.csv"},
        {"out.csv",             "/home/me/Documents", "/home/me/Documents/out.csv"},
        {"q3/out.xlsx",         "/home/me/Documents", "/home/me/Documents/q3/out.xlsx"},
        {"./out.csv",           "/home/me/Documents", "/home/me/Documents/out.csv"},
        {"q3/../out.csv",       "/home/me/Documents", "/home/me/Documents/out.csv"},
        {"..out.csv",           "/home/me/Documents", "/home/me/Documents/..out.csv"},
        {"out.csv",             std::nullopt,         ""},
        {"",                    "/home/me/Documents", ""},
        // A relative name stays inside Documents: one that climbs out is refused, not followed.
        {"../../rel-escape.csv", "/home/me/Documents", ""},
        {"q3/../../out.csv",    "/home/me/Documents", ""},
        {"..",                  "/home/me/Documents", ""},
        // The system would read these only up to the NUL.
        {std::string("/tmp/victim.sh\0.csv", 19), "/home/me/Documents", ""},
        {std::string("victim.sh\0.csv", 14), "/home/me/Documents", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto resolved = resolve_export_path(c.path, c.documents);
        if (c.resolved.empty()) {
            ASSERT_FALSE(resolved.ok()) << c.path;
            EXPECT_EQ(resolved.error().code, "VALIDATION_ERROR");
        } else {
            ASSERT_TRUE(resolved.ok()) << c.path;
            EXPECT_EQ(*resolved, c.resolved);
        }
    }
}

}  // namespace
}  // namespace quorvel
