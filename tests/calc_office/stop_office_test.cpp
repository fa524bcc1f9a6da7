// What the app does with a real headless office before it ends it: each workbook is stored where it came
// from with the edits made in it, and closed, so the office leaves no lock file beside it. Skipped without
// an office.
#include "excel_live/live_workbook.h"
#include "support/calc_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

LiveWorkbookRequest two_deals() {
    LiveWorkbookRequest r;
    r.file_label = "Deals at stop";
    r.sheet_name = "Deals";
    r.rows = {
        {"Id", "Name", "Amount"}, {"006000000000001AAA", "Acme", 100}, {"006000000000002AAA", "Globex", 200}};
    r.text_columns = {0, 1};
    r.writable_columns = {1, 2};
    r.link = {"Deals",
              "c1",
              "Org",
              "Opportunity",
              "SELECT Id, Name, Amount FROM Opportunity",
              "2026-03-03T10:00:00Z",
              2,
              "snap-1"};
    return r;
}

bool workbook_holds(const fs::path& path, const std::string& text) {
    const std::string check =
        "/usr/bin/python3 -I -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "sys.exit(0 if any(sys.argv[2].encode() in z.read(n) for n in z.namelist()) else 1)\" '" +
        path.string() + "' '" + text + "'";
    return std::system(check.c_str()) == 0;
}

TEST(StopOfficeTest, StoresEachWorkbooksEditAndClosesItLeavingNoLock) {
    if (!testing::RealCalcHost::installed()) GTEST_SKIP() << "no soffice or python3-uno";
    testing::RealCalcHost host;
    ASSERT_TRUE(host.started());
    testing::TempDir folder;
    const BridgeCall call = [&](const std::string& op, const BridgeJson& in) { return host.run(op, in); };
    auto name = write_live_workbook(call, two_deals(), [&]() -> Result<fs::path> { return folder.path(); });
    ASSERT_TRUE(name.ok()) << name.error().message;
    const fs::path workbook = folder / *name;
    const fs::path lock = folder / (".~lock." + *name + "#");
    ASSERT_TRUE(fs::exists(lock)) << "the office holds no lock on the workbook it has open";

    // What the user types in the sheet: the office holds it, the file does not yet.
    host.tool("undo", BridgeJson{{"workbook", *name},
                                 {"type", {{{"sheet", "Deals"}, {"a", "B2"}, {"v", "Acme Typed Ltd"}}}}});
    ASSERT_FALSE(workbook_holds(workbook, "Acme Typed Ltd"));

    auto closed = host.run("storeAndClose", BridgeJson::object());
    ASSERT_TRUE(closed.ok()) << closed.error().message;
    EXPECT_EQ((*closed)["stored"], 1);
    EXPECT_EQ((*closed)["closed"], 1);
    EXPECT_TRUE((*closed)["failures"].empty()) << closed->dump();
    EXPECT_TRUE(workbook_holds(workbook, "Acme Typed Ltd"));
    EXPECT_FALSE(fs::exists(lock));
    auto status = host.run("status", BridgeJson::object());
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_TRUE((*status)["workbooks"].empty()) << status->dump();
}

}  // namespace
}  // namespace quorvel
