// The diff's own reading of an edited CSV file gives each row's members exactly as read_export_file's
// objects hold them, the same blank rows and the same errors.
#include "sync/diff_rows.h"
#include "diff_fixture.h"
#include "export/query_export.h"
#include "import/imported_file.h"
#include "support/export_sidecar.h"
#include "support/temp_dir.h"
#include "sync/diff_engine.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::kAccountExportSidecar;
using testing::TempDir;
using testing::write_file;

// Every row as an object of the file's member names (plus one it does not have), through `rows`.
std::vector<json> objects_of(DiffRows& rows, const std::vector<std::string>& columns) {
    std::set<std::string> unique(columns.begin(), columns.end());
    std::vector<std::string> names(unique.begin(), unique.end());
    names.push_back("Missing");
    rows.select(names);
    std::vector<json> objects;
    std::vector<const json*> values;
    for (size_t r = 0; r < rows.size(); ++r) {
        rows.load(r, values);
        json object = json::object();
        for (size_t i = 0; i < names.size(); ++i)
            if (i + 1 < names.size() || !values[i]->is_null()) object[names[i]] = *values[i];
        object["(blank)"] = rows.blank(r);
        objects.push_back(std::move(object));
    }
    return objects;
}

TEST(DiffRowsTest, ReadsEveryCsvFileAsTheImportedRowsHoldIt) {
    TempDir dir;
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quoting.csv", "Id,Name,Note\n001,\"Acme, \"\"Ltd\"\"\",\"a\nb\r\nc\"\n002,,\n"},
        {"unicode.csv", "\xEF\xBB\xBFId,Stadt,\xE5\x90\x8D\n1,Z\xC3\xBCrich,\xF0\x9F\x9A\x80\n"},
        {"repeated.csv", "Name,Id,Name,B,A\nleft,1,right,b,a\nleft,2,,,\n"},
        {"dates.csv", "Id,CloseDate,LastModifiedDate,Name\n1,03/04/2024,2024-01-15T10:30:00.000+0000,x\n2,soon,,\n"},
        {"blank_rows.csv", "Id,Name\n\n,\n1,a\n,,,\n"},
        {"header_only.csv", "Id,Name\n"},
        {"empty.csv", ""},
        {"not_utf8.csv", "Id,Name\n1,\xFF\xFE\n"},
        {"short_and_long_rows.csv", "Id,Name,Note\n1\n2,b,c,d\n"},
        {"unterminated.csv", "Id,Name\n1,\"open\n"},
        {"semicolons.csv", "Id;Name;CloseDate\r\n001;\"Acme; Inc\";1,5\r\n002;;\r\n"},
        {"unicode_text.csv", std::string("\xFF\xFEI\0d\0\t\0N\0\n\0" "1\0\t\0\xFC\0\n\0", 20)},
        {"tie.csv", "Id,Name;Phone\n1,2\n"},
        {"windows_1252.csv", "Id,Name\n1,M\xFCller\n"},
    };
    // clang-format on
    write_file(dir / "dates.csv.meta.json", kAccountExportSidecar);
    for (const auto& [name, content] : cases) {
        const auto path = (dir / name).string();
        write_file(path, content);
        auto file = read_export_file(path, DateLocale::Us);
        auto rows = read_diff_rows(path, DateLocale::Us);
        ASSERT_EQ(rows.ok(), file.ok()) << name;
        if (!file.ok()) {
            EXPECT_EQ(rows.error().code, file.error().code) << name;
            EXPECT_EQ(rows.error().message, file.error().message) << name;
            continue;
        }
        EXPECT_EQ((*rows)->columns(), file->columns) << name;
        EXPECT_EQ((*rows)->metadata().has_value(), file->metadata.has_value()) << name;
        auto imported = rows_of_imported_file(*file);
        EXPECT_EQ(objects_of(**rows, file->columns), objects_of(*imported, file->columns)) << name;
    }
}

// An exported workbook whose records 3 and 5 are empty rows and 4 a row of empty texts: rows 2, 4 and 7 of
// the sheet hold the records.
void write_workbook_with_gaps(const std::string& path) {
    ExportMetadata metadata;
    metadata.connection_name = "Prod";
    metadata.object_name = "Account";
    metadata.soql = "SELECT Id, Name FROM Account";
    const auto records = nlohmann::ordered_json::parse(
        R"([{"Id":"001000000000001AAA","Name":"Acme Ltd"},null,{"Id":"001000000000404AAA","Name":"Gone"},)"
        R"({"Id":"","Name":""},null,{"Name":"Brand New"}])");
    ASSERT_TRUE(write_xlsx_export(path, {"Id", "Name"}, records, metadata, {}).ok());
}

TEST(DiffRowsTest, AWorkbookRowKeepsItsPlaceAfterBlankRows) {
    TempDir dir;
    const std::string path = (dir / "gaps.xlsx").string();
    write_workbook_with_gaps(path);
    auto rows = read_diff_rows(path, DateLocale::Iso);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    auto file = read_export_file(path, DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    // The same values as read_export_file gives, in the same order, with the blank rows where they were.
    std::vector<std::pair<size_t, json>> kept;
    const std::vector<json> objects = objects_of(**rows, file->columns);
    for (size_t r = 0; r < objects.size(); ++r) {
        if (objects[r]["(blank)"].get<bool>()) continue;
        json object = objects[r];
        object.erase("(blank)");
        kept.emplace_back(r + 2, std::move(object));
    }
    auto imported = rows_of_imported_file(*file);
    const std::vector<json> expected = objects_of(*imported, file->columns);
    ASSERT_EQ(kept.size(), expected.size());
    const size_t sheet_rows[] = {2, 4, 7};
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].first, sheet_rows[i]);
        json object = expected[i];
        object.erase("(blank)");
        EXPECT_EQ(kept[i].second, object) << i;
    }
}

class WorkbookRowNumberTest : public diff_testing::DiffEngineTest {};

TEST_F(WorkbookRowNumberTest, TheReviewNamesTheSheetsOwnRowPastBlankRows) {
    TempDir dir;
    const std::string path = (dir / "gaps.xlsx").string();
    write_workbook_with_gaps(path);
    auto rows = read_diff_rows(path, DateLocale::Iso);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    auto result = diff_against_salesforce(env_, db_, id_, "Account", **rows);
    ASSERT_TRUE(result.ok()) << result.error().message;
    std::vector<std::pair<std::uint64_t, RowStatus>> seen;
    for (const DiffRow& row : result->rows)
        seen.emplace_back(row.row_number, row.status);
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, RowStatus>>{
                        {2, RowStatus::Modified}, {4, RowStatus::Error}, {7, RowStatus::New}}));
    EXPECT_EQ(result->total_rows, 3u);
}

TEST(DiffRowsTest, RefusesWhatReadExportFileRefuses) {
    TempDir dir;
    write_file(dir / "large.csv", "A,B\n1,2\n3,4\n");
    ImportReadOptions small;
    small.max_values = 3;
    // clang-format off
    const std::vector<std::pair<std::string, ImportReadOptions>> cases = {
        {(dir / "large.csv").string(), small},
        {(dir / "absent.csv").string(), {}},
        {(dir / "notes.txt").string(), {}},
        {(dir / "absent.xlsx").string(), {}},
    };
    // clang-format on
    for (const auto& [path, options] : cases) {
        auto file = read_export_file(path, DateLocale::Iso, options);
        auto rows = read_diff_rows(path, DateLocale::Iso, options);
        ASSERT_FALSE(file.ok()) << path;
        ASSERT_FALSE(rows.ok()) << path;
        EXPECT_EQ(rows.error().code, file.error().code) << path;
        EXPECT_EQ(rows.error().message, file.error().message) << path;
    }
}

}  // namespace
}  // namespace quorvel
