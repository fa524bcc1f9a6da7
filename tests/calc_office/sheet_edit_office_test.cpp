// Proposed edits written into a real headless office: a value that looks like a formula lands as text,
// and only the cells that still hold their old value are written. Skipped without an office.
#include "excel_live/sheet_edit.h"
#include "support/calc_host.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(SheetEditOfficeTest, AProposedFormulaLandsAsText) {
    if (!testing::RealCalcHost::installed()) GTEST_SKIP() << "no soffice or python3-uno";
    testing::RealCalcHost host;
    ASSERT_TRUE(host.started());
    host.seed(
        BridgeJson::parse(R"({"workbooks": [{"name": "Edits.xlsx", "sheets": [{"name": "Deals", "rows": [
        ["Id", "Name", "NextStep"],
        ["006000000000001AAA", "Acme", "Call"],
        ["006000000000002AAA", "Globex", "Email"]]}]}]})"));
    BridgeCall bridge = [&host](const std::string& op, const BridgeJson& in) { return host.run(op, in); };
    const std::string formula = "=HYPERLINK(\"http://127.0.0.1/\";\"open\")";
    ProposedCell link;
    link.id = "006000000000001";
    link.field = "NextStep";
    link.old_value = "Call";
    link.new_value = formula;
    ProposedCell stale = link;
    stale.id = "006000000000002AAA";
    stale.old_value = "Meet";  // the user changed it since
    auto applied = excel_live_apply_edit(bridge, "Edits.xlsx", "Deals", {link, stale});
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    EXPECT_EQ(applied->written, 1u);
    EXPECT_EQ(applied->skipped, 1u);
    BridgeJson rows = host.inspect({{"workbook", "Edits.xlsx"}, {"sheet", "Deals"}})["rows"];
    EXPECT_EQ(rows[1][2], formula);
    EXPECT_EQ(rows[2][2], "Email");
}

}  // namespace
}  // namespace quorvel
