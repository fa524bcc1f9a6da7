// Exports onto a full disk: the failure says the disk is full (not "Zip generic error ZIP_ERRNO"), and
// leaves neither the file nor a temporary behind, nor a history row.
#include "core/os_error.h"
#include "export/query_export.h"
#include "export/xlsx_book.h"
#include "query/query_test_db.h"
#include "support/small_disk.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quorvel {
namespace {

using OJson = nlohmann::ordered_json;

const std::string kDiskFull = "the disk is full (No space left on device, os error 28)";

// Text that does not compress away: a full disk of 64 KiB is met well before the end.
std::string scattered_text(std::uint32_t seed, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out.push_back(static_cast<char>('a' + (seed >> 24) % 26));
    }
    return out;
}

TEST(DiskFullTextTest, AFullDiskIsNamedAndOtherFailuresKeepTheSystemsWords) {
    EXPECT_EQ(os_error_text(ENOSPC), kDiskFull);
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_space_on_device)), kDiskFull);
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(DiskFullTest, AWorkbookThatDoesNotFitSaysTheDiskIsFull) {
    testing::SmallDisk disk("64k");
    SKIP_WITHOUT_SMALL_DISK(disk);
    auto book = XlsxBook::create(disk / "book.xlsx", true);
    ASSERT_TRUE(book);
    XlsxBook::Added added = book->add_sheet("Rows");
    ASSERT_NE(added.sheet, nullptr) << added.refusal;
    for (std::uint32_t row = 0; row < 5000; ++row)
        ASSERT_EQ(added.sheet->write_text(row, 0, scattered_text(row, 40), nullptr), LXW_NO_ERROR);
    EXPECT_EQ(book->save(), kDiskFull);
}

TEST(DiskFullTest, AnExportThatDoesNotFitSaysTheDiskIsFullAndLeavesNothing) {
    testing::SmallDisk disk("64k");
    SKIP_WITHOUT_SMALL_DISK(disk);
    testing::QueryTestDb db;
    db.add_connection("c1");
    OJson records = OJson::array();
    for (std::uint32_t i = 0; i < 5000; ++i)
        records.push_back({{"Id", std::to_string(i)}, {"Name", scattered_text(i, 40)}});
    const ObjectDescriber no_describe = [](const std::string&) -> Result<DescribeResponse> {
        return make_app_error(codes::kApi, "no network");
    };
    for (const std::string format : {"csv", "xlsx"}) {
        QueryExportRequest request;
        request.connection_id = "c1";
        request.connection_name = "Prod";
        request.object_name = "Account";
        request.soql = "SELECT Id, Name FROM Account";
        request.columns = {"Id", "Name"};
        request.file_path = (disk / ("accounts." + format)).string();
        request.format = format;
        auto exported = export_query_results(db.db(), no_describe, request, records, [] { return 1; });
        ASSERT_FALSE(exported.ok()) << format;
        EXPECT_EQ(exported.error().code, codes::kIo) << format;
        EXPECT_NE(exported.error().message.find(kDiskFull), std::string::npos) << exported.error().message;
        EXPECT_TRUE(std::filesystem::is_empty(disk.path())) << format;
    }
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM export_history"), 0);
}

}  // namespace
}  // namespace quorvel
