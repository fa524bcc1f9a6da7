// Status, show and read of live sheets over the fake host: what the screen is told about open and saved
// live workbooks, and how a sheet becomes an exported file.
#include "excel_live/live_status.h"
#include "excel_live/host_texts.h"
#include "excel_live/live_sheet.h"
#include "excel_live/quillet_dir.h"
#include "support/calc_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

using testing::FakeCalcHost;
namespace fs = std::filesystem;

BridgeCall call_of(const FakeCalcHost& host) {
    return [settings = host.settings()](const std::string& op, const BridgeJson& input) {
        return run_excel_bridge(op, input, settings);
    };
}

const char* const kTwoBooks = R"({"workbooks": [
  {"name": "Accounts.xlsx", "sheets": [
    {"name": "Accounts", "rows": [["Id", "Name"], ["001A", "Acme"]]},
    {"name": "Contacts", "rows": [["Id"]]},
    {"name": "quorvel links", "rows": [
      ["sheet", "connection_id", "connection_name", "object_name", "soql", "pulled_at", "record_count", "snapshot_id"],
      ["Accounts", "c1", "Prod", "Account", "SELECT Id FROM Account", "2026-01-02", 1, "s1"],
      ["Contacts", "c1", "Prod", "Contact", "SELECT Id FROM Contact", "2026-01-02", "2.0", "s2"],
      ["", "c1", "Prod", "Lead", "", "", "", "s3"]]},
    {"name": "Quorvel Base", "rows": [["Id", "Name"], ["001A", "Acme"]]}]},
  {"name": "Plain.xlsx", "sheets": [{"name": "Sheet1", "rows": [["x"]]}]},
  {"name": "Other.xlsx", "sheets": [
    {"name": "Leads", "rows": [["Id"]]},
    {"name": "Quorvel Links", "rows": [["sheet", "snapshot_id"], ["Leads", "s4"], ["Gone", "s5"]]}]}]})";

TEST(LiveStatusTest, ListsEveryLinkedSheetWorkbookByWorkbookAndTheSavedWorkbooks) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(kTwoBooks));
    testing::TempDir documents;
    const fs::path folder = documents / "Documents" / "Quorvel";
    fs::create_directories(folder);
    for (const char* name : {"a.xlsx", "~$a.xlsx", "B.XLSX", "notes.txt", "c.xlsm"})
        testing::write_file(folder / name, "x");

    auto status = excel_live_status(call_of(host), quillet_dir_in(documents / "Documents"));
    ASSERT_TRUE(status.ok()) << status.error().message;
    const auto json = live_status_to_json(*status);
    EXPECT_EQ(json["running"], true);
    EXPECT_EQ(json["workbooks"].dump(), R"(["Accounts.xlsx","Plain.xlsx","Other.xlsx"])");
    ASSERT_EQ(json["linked"].size(), 4u);
    EXPECT_EQ(
        json["linked"][0].dump(),
        R"({"workbook":"Accounts.xlsx","sheet":"Accounts","connection_id":"c1","connection_name":"Prod",)"
        R"("object_name":"Account","soql":"SELECT Id FROM Account","pulled_at":"2026-01-02",)"
        R"("record_count":1,"snapshot_id":"s1","present":true})");
    EXPECT_EQ(json["linked"][1]["record_count"], 2);
    EXPECT_EQ(json["linked"][2]["sheet"], "Leads");
    EXPECT_EQ(json["linked"][3]["present"], false);
    auto saved = json["saved"].get<std::vector<std::string>>();
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"B.XLSX", "a.xlsx"}));
}

TEST(LiveStatusTest, ARenamedSheetIsListedAsAbsentUntilItGetsItsNameBack) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(kTwoBooks));
    auto present = [&] {
        auto status = excel_live_status(call_of(host), quillet_dir_in(std::nullopt));
        EXPECT_TRUE(status.ok());
        return status->linked.at(0).present;
    };
    host.script_acts(BridgeJson::parse(
        R"([{"act": "rename", "workbook": "Accounts.xlsx", "sheet": "Accounts", "to": "Mine"}])"));
    EXPECT_FALSE(present());
    host.script_acts(BridgeJson::parse(
        R"([{"act": "rename", "workbook": "Accounts.xlsx", "sheet": "Mine", "to": "Accounts"}])"));
    EXPECT_TRUE(present());
    host.script_acts(BridgeJson::parse(R"([{"act": "close", "workbook": "Accounts.xlsx"}])"));
    auto status = excel_live_status(call_of(host), quillet_dir_in(std::nullopt));
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->linked.size(), 2u);  // only Other.xlsx's rows are left
}

TEST(LiveStatusTest, AClosedOfficeIsNoFailureAndTheSavedListStaysFilled) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(R"({"running": false, "workbooks": []})"));
    testing::TempDir documents;
    fs::create_directories(documents / "Quorvel");
    testing::write_file(documents / "Quorvel" / "Kept.xlsx", "x");
    auto status = excel_live_status(call_of(host), quillet_dir_in(documents.path()));
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(live_status_to_json(*status).dump(),
              R"({"running":false,"workbooks":[],"linked":[],"saved":["Kept.xlsx"],)"
              R"("host":{"installed":true,"visible":true}})");
}

// The host's facts come with the status answer: one bridge call per status.
TEST(LiveStatusTest, TellsWhetherCalcIsThereAndCanShowItsWindow) {
    struct Case {
        const char* name;
        const char* status;
        bool installed, visible;
    };
    const std::vector<Case> cases = {
        {"a desktop", R"({"installed": true, "visible": true})", true, true},
        {"no display or the headless build", R"({"installed": true, "visible": false})", true, false},
        {"no Calc", R"({"installed": false, "visible": true})", false, false},
        // A bridge that cannot say refuses nothing.
        {"a status without the answer", nullptr, true, true},
        {"an answer of another shape", R"(["x"])", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ops;
        BridgeCall call = [&c, &ops](const std::string& op, const BridgeJson&) -> Result<BridgeJson> {
            ops.push_back(op);
            BridgeJson out = BridgeJson::parse(R"({"running": false, "workbooks": []})");
            if (c.status) out["host"] = BridgeJson::parse(c.status);
            return out;
        };
        auto status = excel_live_status(call, quillet_dir_in(std::nullopt));
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(status->host.installed, c.installed);
        EXPECT_EQ(status->host.visible, c.visible);
        EXPECT_EQ(ops, std::vector<std::string>{"status"});
    }

    FakeCalcHost host;
    host.seed(BridgeJson::parse(
        R"({"running": true, "workbooks": [], "host": {"installed": true, "visible": false}})"));
    auto status = excel_live_status(call_of(host), quillet_dir_in(std::nullopt));
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_FALSE(status->host.visible);
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].substr(0, 7), "status ");
}

TEST(LiveStatusTest, TheQuilletFolderIsMadeInsideDocumentsAndNeedsAHome) {
    testing::TempDir home;
    // Under a umask that leaves everything open, the folders made are still the user's alone to write.
    const mode_t before = ::umask(0);
    auto made = ensure_quillet_dir_in(home / "Documents");
    ::umask(before);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(*made, home / "Documents" / "Quorvel");
    EXPECT_TRUE(fs::is_directory(*made));
    for (const fs::path& folder : {home / "Documents", *made}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << folder;
    }
    // One an earlier version left open to all is closed to their writes.
    ::chmod(made->c_str(), 0777);
    ASSERT_TRUE(ensure_quillet_dir_in(home / "Documents").ok());
    struct stat reopened {};
    ASSERT_EQ(::stat(made->c_str(), &reopened), 0);
    EXPECT_EQ(reopened.st_mode & 0777, 0755u);
    for (auto result : {quillet_dir_in(std::nullopt), ensure_quillet_dir_in(std::nullopt)}) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "No home folder");
    }
    testing::write_file(home / "file", "x");
    auto blocked = ensure_quillet_dir_in(home / "file");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().message.rfind("LibreOffice Calc: ", 0), 0u);
}

TEST(LiveShowTest, ShowsAnOpenSheetAndNamesAWorkbookThatIsNotOpen) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(kTwoBooks));
    EXPECT_TRUE(excel_live_show(call_of(host), "accounts.xlsx", "Contacts").ok());
    EXPECT_EQ(
        host.inspect(BridgeJson::parse(R"({"workbook": "Accounts.xlsx", "sheet": "Contacts"})"))["active"],
        "Contacts");
    auto missing = excel_live_show(call_of(host), "Nope.xlsx", "Accounts");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              host_texts::unexpected("Workbook \"Nope.xlsx\" is not open in LibreOffice Calc"));
}

TEST(LiveReadTest, ReadsASheetWithItsLinkBaseAndMetadata) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(kTwoBooks));
    auto sheet =
        read_live_sheet(call_of(host), "Accounts.xlsx", "Accounts", std::nullopt, std::nullopt, 1700);
    ASSERT_TRUE(sheet.ok()) << sheet.error().message;
    ASSERT_TRUE(sheet->link.has_value());
    EXPECT_EQ(sheet->link->snapshot_id, "s1");
    ASSERT_TRUE(sheet->base.has_value());
    EXPECT_EQ(
        imported_file_to_json(sheet->file).dump(),
        R"({"metadata":{"connection_name":"Prod","object_name":"Account","soql":"SELECT Id FROM Account",)"
        R"("exported_at":1700,"record_count":1,"field_types":{}},"columns":["Id","Name"],)"
        R"("rows":[{"Id":"001A","Name":"Acme"}],"row_count":1,"format":"live LibreOffice Calc",)"
        R"("file_path":"excel:Accounts.xlsx/Accounts"})");
}

TEST(LiveReadTest, ObjectAndConnectionNamesFallBackToTheLinkAsTheyShould) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(kTwoBooks));
    struct Case {
        const char* workbook;
        const char* sheet;
        std::optional<std::string> object, connection;
        const char* metadata;
    };
    // clang-format off
    const Case cases[] = {
        {"Plain.xlsx", "Sheet1", "Account", std::nullopt, R"({"connection_name":"","object_name":"Account","soql":"","exported_at":5,"record_count":0,"field_types":{}})"},
        {"Plain.xlsx", "Sheet1", std::nullopt, std::nullopt, "null"},
        {"Accounts.xlsx", "Accounts", "", "", R"({"connection_name":"","object_name":"Account","soql":"SELECT Id FROM Account","exported_at":5,"record_count":1,"field_types":{}})"},
        {"Accounts.xlsx", "Accounts", "Lead", "Sandbox", R"({"connection_name":"Sandbox","object_name":"Lead","soql":"SELECT Id FROM Account","exported_at":5,"record_count":1,"field_types":{}})"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto sheet = read_live_sheet(call_of(host), c.workbook, c.sheet, c.object, c.connection, 5);
        ASSERT_TRUE(sheet.ok()) << sheet.error().message;
        EXPECT_EQ(imported_file_to_json(sheet->file)["metadata"].dump(), c.metadata) << c.workbook;
    }
}

TEST(LiveReadTest, ASheetWithoutHeadingsFailsByWhatItHolds) {
    struct Case {
        const char* rows;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {R"([])", "Sheet 'Data' is empty"},
        {R"([[null, ""], [null]])", "Sheet 'Data' is empty"},
        {R"([[], [], [null, "x"]])", "Sheet 'Data' needs its column headings (Id, Name, ...) in row 1."},
        {R"([[1, 2], ["a", "b"]])", "Sheet 'Data' needs its column headings (Id, Name, ...) in row 1."},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto out = BridgeJson::parse(
            std::string(R"({"sheet": "Data", "links": null, "base": null, "rows": )") + c.rows + "}");
        auto sheet = live_sheet_from_read(out, "B.xlsx", "Data", std::nullopt, std::nullopt, 0);
        ASSERT_FALSE(sheet.ok()) << c.rows;
        EXPECT_EQ(sheet.error().code, "VALIDATION_ERROR");
        EXPECT_EQ(sheet.error().message, c.message);
    }
}

}  // namespace
}  // namespace quorvel
