// A worksheet's row limit on exports of full-size tables: 1,048,575 data rows fit below the header, one
// more is left out and reported. Labelled "long" (a few seconds).
#include "data_pool/duckdb.h"
#include "data_pool/pool_export.h"
#include "import/zip_archive.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(PoolExportRowsTest, OneRowPastTheSheetLimitIsLeftOutAndReported) {
    testing::TempDir dir;
    const auto pool = dir / "pool.duckdb";
    {
        auto db = duck::Database::open(pool.string());
        ASSERT_TRUE(db.ok());
        auto conn = duck::Connection::connect(*db);
        ASSERT_TRUE(conn->execute("CREATE TABLE fits AS SELECT range::VARCHAR AS n FROM range(1048575);"
                                  "CREATE TABLE over AS SELECT range::VARCHAR AS n FROM range(1048576);")
                        .ok());
    }
    const auto dest = dir / "rows.xlsx";
    auto exported = export_pool_workbook(pool, dest.string());
    ASSERT_TRUE(exported.ok()) << exported.error().message;
    ASSERT_EQ(exported->sheets.size(), 2u);
    EXPECT_EQ(exported->sheets[0].table, "fits");
    EXPECT_EQ(exported->sheets[0].rows, 1048575u);
    EXPECT_FALSE(exported->sheets[0].truncated);
    EXPECT_EQ(exported->sheets[1].table, "over");
    EXPECT_EQ(exported->sheets[1].rows, 1048575u);
    EXPECT_TRUE(exported->sheets[1].truncated);

    // Both sheets end on the worksheet's last row; the table's last row is the one left out.
    auto zip = ZipArchive::open_file(dest);
    ASSERT_TRUE(zip.ok());
    for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}) {
        auto xml = (*zip)->read_entry(part, 1ull << 30);
        ASSERT_TRUE(xml.ok()) << xml.error().message;
        EXPECT_NE(xml->find("<dimension ref=\"A1:A1048576\"/>"), std::string::npos) << part;
        EXPECT_NE(xml->find("<c r=\"A1048576\" t=\"inlineStr\"><is><t>1048574</t></is></c>"),
                  std::string::npos)
            << part;
        EXPECT_EQ(xml->find(">1048575<"), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace quorvel
