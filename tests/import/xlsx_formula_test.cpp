// Formula cells as programs other than spreadsheet programs save them: with their computed value, as
// LibreOffice writes TRUE() for a boolean, or with no value at all, as openpyxl leaves a formula.
#include "import/imported_file.h"
#include "support/temp_dir.h"
#include "xlsx_fixture.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::TempDir;
using testing::XlsxFixture;

TEST(XlsxFormulaTest, AFormulaKeepsItsSavedValueAndOneWithoutAValueIsNeverEmpty) {
    TempDir dir;
    const auto path = dir / "formulas.xlsx";
    XlsxFixture()
        .sheet("Data",
               "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Id</t></is></c>"
               "<c r=\"B1\" t=\"inlineStr\"><is><t>Active</t></is></c>"
               "<c r=\"C1\" t=\"inlineStr\"><is><t>Total</t></is></c></row>"
               "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a1</t></is></c>"
               "<c r=\"B2\" t=\"b\"><f aca=\"false\">TRUE()</f><v>1</v></c>"
               "<c r=\"C2\"><f>SUM(1,2)</f><v>3</v></c></row>"
               "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>a2</t></is></c>"
               "<c r=\"B3\" t=\"b\"><f>FALSE()</f></c>"
               "<c r=\"C3\"><f>SUM(A1&lt;2,2)</f></c></row>")
        .write(path);
    const std::string expected = R"x([{"Active":true,"Id":"a1","Total":3.0},)x"
                                 R"x({"Active":"=FALSE()","Id":"a2","Total":"=SUM(A1<2,2)"}])x";
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "text answer" : "tree answer");
        std::string rows;
        if (streamed) {
            auto text = read_export_file_text(path.string(), DateLocale::Iso);
            ASSERT_TRUE(text.ok()) << text.error().message;
            rows = nlohmann::json::parse(*text)["rows"].dump();
        } else {
            auto file = read_export_file(path.string(), DateLocale::Iso);
            ASSERT_TRUE(file.ok()) << file.error().message;
            rows = nlohmann::json(file->rows).dump();
        }
        EXPECT_EQ(rows, expected);
    }
}

}  // namespace
}  // namespace quorvel
