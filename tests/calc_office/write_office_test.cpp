// The bridge's two whole-block writes in a real headless office: "write" puts rows from A1 into a sheet
// with its text columns formatted as text and brings the sheet to the front; "writeLinks" writes the
// links sheet as text. Skipped without an office.
#include "excel_live/host_texts.h"
#include "support/calc_host.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

class WriteOfficeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::RealCalcHost::installed()) GTEST_SKIP() << "no soffice or python3-uno";
        host_.emplace();
        ASSERT_TRUE(host_->started()) << "the office did not start";
        host_->seed(BridgeJson::parse(R"({"workbooks": [{"name": "Write.xlsx", "sheets": [
            {"name": "Intro", "rows": [["Hello"]]},
            {"name": "Deals", "rows": [["old", "old", "old", "old"], ["old", "old", "old", "old"],
                                       ["old", "old", "old", "old"], ["old", "old", "old", "old"]]},
            {"name": "Quorvel Links", "rows": [["stale", "stale", "stale"]]}]}]})"));
    }

    BridgeJson inspect(const char* sheet, BridgeJson query = BridgeJson::object()) {
        query["workbook"] = "Write.xlsx";
        query["sheet"] = sheet;
        return host_->inspect(query);
    }

    std::optional<testing::RealCalcHost> host_;
};

TEST_F(WriteOfficeTest, WriteFillsOneBlockFromA1WithItsTextColumnsAsText) {
    auto out = host_->run("write", BridgeJson::parse(R"({"workbook": "write.XLSX", "sheet": "Deals",
        "textCols": [0, 2, 9], "rows": [
            ["Id", "Amount", "Code"],
            ["001", 5, "007", "beyond the first row"],
            [null, true],
            ["003", 2.5, null]]})"));
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->dump(), "{}");

    const BridgeJson deals =
        inspect("Deals",
                BridgeJson::parse(R"({"formats": ["A1", "A4", "B2", "C3", "C4", "J4", "D1", "A5", "C5", "J5"],
                                      "types": ["A3", "C3", "C4", "D2"]})"));
    // Three columns wide as the first row; the fourth keeps what it held; null and missing cells empty.
    EXPECT_EQ(deals["rows"], BridgeJson::parse(R"([["Id", "Amount", "Code", "old"],
        ["001", 5, "007", "old"], [null, true, null, "old"], ["003", 2.5, null, "old"]])"));
    EXPECT_EQ(deals["types"],
              BridgeJson::parse(R"({"A3": "EMPTY", "C3": "EMPTY", "C4": "EMPTY", "D2": "TEXT"})"));
    for (const char* text : {"A1", "A4", "C3", "C4", "J4"})
        EXPECT_EQ(deals["formats"][text], "@") << text;
    for (const char* other : {"B2", "D1", "A5", "C5", "J5"})
        EXPECT_NE(deals["formats"][other], "@") << other;
    EXPECT_EQ(deals["active"], "Deals");
}

TEST_F(WriteOfficeTest, WriteLinksWritesTheLinksSheetAsText) {
    auto out = host_->run("writeLinks", BridgeJson::parse(R"({"workbook": "Write.xlsx", "rows": [
        ["sheet", "pulled_at", "count"], ["Deals", "2026-03-01T10:00:00Z", "12"], ["Other", null]]})"));
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->dump(), "{}");
    const BridgeJson links =
        inspect("Quorvel Links", BridgeJson::parse(R"({"formats": ["A1", "C2", "C3", "D1"]})"));
    EXPECT_EQ(links["rows"], BridgeJson::parse(
                                 R"([["sheet", "pulled_at", "count"], ["Deals", "2026-03-01T10:00:00Z", "12"],
                                     ["Other", null, null]])"));
    for (const char* text : {"A1", "C2", "C3"})
        EXPECT_EQ(links["formats"][text], "@") << text;
    EXPECT_NE(links["formats"]["D1"], "@");
    EXPECT_EQ(inspect("Deals")["rows"][0][0], "old");  // no other sheet is touched
}

TEST_F(WriteOfficeTest, BadRowsAMissingWorkbookOrSheetFailAndWriteNothing) {
    struct Case {
        const char* op;
        const char* input;
        std::string message;
    };
    const Case cases[] = {
        {"write", R"({"workbook": "Write.xlsx", "sheet": "Deals", "rows": [["x"], "y"]})",
         "Bad rows: a list of rows is needed"},
        {"write", R"({"workbook": "Write.xlsx", "sheet": "Deals", "rows": [["x"]], "textCols": [-1]})",
         "Bad textCols: a list of column indexes from 0 is needed"},
        {"write", R"({"workbook": "Gone.xlsx", "sheet": "Deals", "rows": [["x"]]})",
         "Workbook \"Gone.xlsx\" is not open in LibreOffice Calc"},
        {"write", R"({"workbook": "Write.xlsx", "sheet": "Nope", "rows": [["x"]]})",
         "Sheet \"Nope\" is not in workbook \"Write.xlsx\""},
        {"writeLinks", R"({"workbook": "Write.xlsx", "rows": {"sheet": "x"}})",
         "Bad rows: a list of rows is needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto out = host_->run(c.op, BridgeJson::parse(c.input));
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().message, host_texts::unexpected(c.message));
    }
    EXPECT_EQ(inspect("Deals")["rows"][0][0], "old");
    EXPECT_EQ(inspect("Quorvel Links")["rows"][0][0], "stale");
}

}  // namespace
}  // namespace quorvel
