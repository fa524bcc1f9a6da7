// The first promise, kept end to end: records of every common field type are queried from a loopback
// org, exported through the export command, opened and saved by programs we did not write (LibreOffice
// Calc, openpyxl), read back and reviewed. Untouched files show no change; one edited cell shows exactly
// that change, and the push sends exactly that field of that record.
#include "core/clock.h"
#include "core/sqlite.h"
#include "db/app_database.h"
#include "platform/keyring.h"
#include "salesforce/auth.h"
#include "support/command_runner.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvel {
namespace {

using testing::CommandRunner;
using testing::FakeSalesforceOrg;
using testing::TempDir;

const char* const kObject = "Widget__c";
const std::string kSoql =
    "SELECT Id, Name, Code__c, Amount__c, Rate__c, Big__c, Tiny__c, Closed__c, Seen__c, Day__c, Notes__c, "
    "Long__c, Active__c, Count__c FROM Widget__c";

nlohmann::json round_trip_field(const std::string& name, const std::string& type, int length = 0) {
    return {{"name", name},
            {"label", name},
            {"type", type},
            {"nillable", name != "Id"},
            {"updateable", name != "Id"},
            {"createable", name != "Id"},
            {"filterable", true},
            {"sortable", true},
            {"length", length}};
}

nlohmann::json widget_describe() {
    return {
        {"name", kObject},
        {"label", "Widget"},
        {"queryable", true},
        {"fields",
         {round_trip_field("Id", "id", 18), round_trip_field("Name", "string", 80),
          round_trip_field("Code__c", "string", 20), round_trip_field("Amount__c", "currency"),
          round_trip_field("Rate__c", "percent"), round_trip_field("Big__c", "double"),
          round_trip_field("Tiny__c", "double"), round_trip_field("Closed__c", "datetime"),
          round_trip_field("Seen__c", "datetime"), round_trip_field("Day__c", "date"),
          round_trip_field("Notes__c", "textarea", 32768), round_trip_field("Long__c", "textarea", 131072),
          round_trip_field("Active__c", "boolean"), round_trip_field("Count__c", "int")}}};
}

// A long text of ordinary words, well past what one line of a sheet shows.
std::string long_text() {
    std::string out;
    for (int i = 0; out.size() < 20000; ++i)
        out += "Word" + std::to_string(i) + (i % 17 == 16 ? ".\r\n" : " ");
    return out;
}

// Three records as the query endpoint answers them, values in Salesforce's own forms.
std::vector<nlohmann::json> widget_records() {
    auto record = [](const std::string& id, nlohmann::json values) {
        nlohmann::json out = {
            {"attributes", {{"type", kObject}, {"url", "/services/data/v62.0/sobjects/Widget__c/" + id}}},
            {"Id", id}};
        out.update(values);
        return out;
    };
    return {
        record("a01000000000001AAA", {{"Name", "Zoë ✓ 日本 Ltd"},
                                      {"Code__c", "00123"},
                                      {"Amount__c", 1234.5},
                                      {"Rate__c", 12.5},
                                      {"Big__c", 123456789012345678},
                                      {"Tiny__c", 2.5e-10},
                                      {"Closed__c", "2024-03-01T08:30:17.250+0000"},
                                      {"Seen__c", "2024-01-15T14:25:36.000+0000"},
                                      {"Day__c", "2024-02-01"},
                                      {"Notes__c", "CRLF\r\nline"},
                                      {"Long__c", long_text()},
                                      {"Active__c", true},
                                      {"Count__c", 42}}),
        record("a01000000000002AAA", {{"Name", "Second"},
                                      {"Code__c", "007"},
                                      {"Amount__c", 0.1},
                                      {"Rate__c", 33.333333333333336},
                                      {"Big__c", -98765432109876543},
                                      {"Tiny__c", 0.30000000000000004},
                                      {"Closed__c", "1999-12-31T23:59:59.999+0000"},
                                      {"Seen__c", "2024-06-30T00:00:00.000+0000"},
                                      {"Day__c", "1900-03-01"},
                                      {"Notes__c", "one\ntwo\nthree"},
                                      {"Long__c", nullptr},
                                      {"Active__c", false},
                                      {"Count__c", 0}}),
        record("a01000000000003AAA", {{"Name", "Third"},
                                      {"Code__c", nullptr},
                                      {"Amount__c", nullptr},
                                      {"Rate__c", nullptr},
                                      {"Big__c", nullptr},
                                      {"Tiny__c", nullptr},
                                      {"Closed__c", nullptr},
                                      {"Seen__c", nullptr},
                                      {"Day__c", nullptr},
                                      {"Notes__c", nullptr},
                                      {"Long__c", nullptr},
                                      {"Active__c", false},
                                      {"Count__c", nullptr}}),
    };
}

// Runs a program and tells whether it exited 0.
bool run_round_trip_program(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool round_trip_soffice_installed() {
    return run_round_trip_program("command -v soffice >/dev/null 2>&1");
}

bool round_trip_openpyxl_installed() {
    return run_round_trip_program("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1");
}

class RoundTripTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = std::make_unique<DbHandle>(std::move(conn).value());
        runner_ = std::make_unique<CommandRunner>(*db_);
        SalesforceEnv env = testing::connect_fake_org(org_, *db_, "org1");
        // The commands reach the org through the process's own keyring.
        env.keyring = process_credential_store();
        ASSERT_TRUE(
            store_token_bundle(env, "org1", {"org1-token", std::nullopt, now_unix_seconds() + 3600}).ok());
        org_.set_describe(kObject, widget_describe());
        org_.set_query_records(widget_records());
    }

    // Queries the org and exports the result as the Search CRM screen does.
    std::string export_file(const std::string& format) {
        auto queried = runner_->call("execute_query", {{"connectionId", "org1"}, {"soql", kSoql}});
        EXPECT_TRUE(queried.ok()) << queried.error().message;
        if (!queried.ok()) return {};
        const std::string path = (dir_.path() / ("widgets." + format)).string();
        auto exported = runner_->call("export_query_results", {{"connectionId", "org1"},
                                                               {"connectionName", "Org One"},
                                                               {"objectName", kObject},
                                                               {"queryId", nullptr},
                                                               {"soql", kSoql},
                                                               {"columns", (*queried)["columns"]},
                                                               {"filePath", path},
                                                               {"format", format},
                                                               {"actionColumns", nullptr},
                                                               {"records", (*queried)["records"]}});
        EXPECT_TRUE(exported.ok()) << exported.error().message;
        return path;
    }

    // The review of a file, as the Update CRM screen asks for it.
    Json review(const std::string& path) {
        auto read = runner_->call("read_import_file", {{"filePath", path}});
        EXPECT_TRUE(read.ok()) << read.error().message;
        auto diff = runner_->call("compute_sync_diff",
                                  {{"filePath", path}, {"connectionId", "org1"}, {"objectName", kObject}});
        EXPECT_TRUE(diff.ok()) << diff.error().message;
        return diff.ok() ? Json::parse(diff->dump()) : Json();
    }

    // Every change of a review, as "row: field old -> new", for a readable failure.
    static std::string changes_of(const Json& diff) {
        std::string out;
        for (const auto& row : diff.value("rows", Json::array())) {
            if (row.contains("error") && !row["error"].is_null())
                out += "row error: " + row["error"].dump() + "\n";
            for (const auto& change : row.value("changes", Json::array())) {
                // Long texts are cut: the start of a value is enough to see what differs.
                std::string text = change.dump();
                if (text.size() > 300) text = text.substr(0, 300) + "...";
                out += std::to_string(row["row_number"].get<int>()) + ": " + text + "\n";
            }
        }
        return out;
    }

    static void expect_untouched(const Json& diff) {
        EXPECT_EQ(diff["total_rows"], 3);
        EXPECT_EQ(diff["unchanged_count"], 3) << changes_of(diff);
        EXPECT_EQ(diff["modified_count"], 0) << changes_of(diff);
        EXPECT_EQ(diff["new_count"], 0);
        EXPECT_EQ(diff["error_count"], 0) << changes_of(diff);
    }

    // The file saved again by LibreOffice Calc, headless, with a profile of its own.
    std::string saved_by_calc(const std::string& path, const std::string& filter) {
        const auto out_dir = dir_.path() / "calc";
        const std::string profile = "file://" + (dir_.path() / "office-profile").string();
        const std::string command = "timeout 180 soffice -env:UserInstallation=" + shell_quoted(profile) +
                                    " --headless --norestore --nologo --convert-to " + shell_quoted(filter) +
                                    " --outdir " + shell_quoted(out_dir.string()) + " " + shell_quoted(path) +
                                    " >/dev/null 2>&1";
        EXPECT_TRUE(run_round_trip_program(command)) << command;
        return (out_dir / std::filesystem::path(path).filename()).string();
    }

    TempDir dir_;
    std::unique_ptr<DbHandle> db_;
    std::unique_ptr<CommandRunner> runner_;
    FakeSalesforceOrg org_;
};

TEST_F(RoundTripTest, TheAppsOwnFilesReadBackUntouchedShowNoChange) {
    for (const std::string format : {"csv", "xlsx"}) {
        SCOPED_TRACE(format);
        const std::string path = export_file(format);
        ASSERT_FALSE(path.empty());
        expect_untouched(review(path));
    }
}

// Sets one number cell of the Data sheet in LibreOffice Calc (through its own scripting bridge) and saves
// the workbook in place. Arguments: path, column name, row number, value, profile address.
const char* const kCalcEditScript =
    "import subprocess, sys, time, os\n"
    "import uno\n"
    "from com.sun.star.beans import PropertyValue\n"
    "\n"
    "path, column_name, row, value = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])\n"
    "profile = sys.argv[5]\n"
    "pipe = \"quorvel_round_trip_%d\" % os.getpid()\n"
    "office = subprocess.Popen([\"soffice\", \"-env:UserInstallation=\" + profile, \"--headless\", "
    "\"--norestore\", \"--nologo\",\n"
    "                           \"--accept=pipe,name=%s;urp;\" % pipe], stdout=subprocess.DEVNULL, "
    "stderr=subprocess.DEVNULL)\n"
    "def prop(name, value):\n"
    "    p = PropertyValue(); p.Name = name; p.Value = value; return p\n"
    "try:\n"
    "    local = uno.getComponentContext()\n"
    "    resolver = local.ServiceManager.createInstanceWithContext(\"com.sun.star.bridge.UnoUrlResolver\", "
    "local)\n"
    "    context = None\n"
    "    for _ in range(300):\n"
    "        try:\n"
    "            context = resolver.resolve(\"uno:pipe,name=%s;urp;StarOffice.ComponentContext\" % pipe); "
    "break\n"
    "        except Exception:\n"
    "            time.sleep(0.1)\n"
    "    desktop = context.ServiceManager.createInstanceWithContext(\"com.sun.star.frame.Desktop\", "
    "context)\n"
    "    url = uno.systemPathToFileUrl(os.path.abspath(path))\n"
    "    doc = desktop.loadComponentFromURL(url, \"_blank\", 0, (prop(\"Hidden\", True),))\n"
    "    sheet = doc.Sheets.getByName(\"Data\")\n"
    "    col = 0\n"
    "    while sheet.getCellByPosition(col, 0).getString() != column_name:\n"
    "        col += 1\n"
    "    sheet.getCellByPosition(col, row - 1).setValue(value)\n"
    "    doc.storeToURL(url, (prop(\"FilterName\", \"Calc MS Excel 2007 XML\"), prop(\"Overwrite\", True)))\n"
    "    doc.close(True)\n"
    "    try: desktop.terminate()\n"
    "    except Exception: pass\n"
    "finally:\n"
    "    try: office.wait(timeout=30)\n"
    "    except Exception: office.kill()\n";

// The same edit through openpyxl. Arguments: path, column name, row number, value.
const char* const kOpenpyxlEditScript =
    "import openpyxl, sys\n"
    "path, column_name, row, value = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])\n"
    "book = openpyxl.load_workbook(path)\n"
    "sheet = book['Data']\n"
    "header = [c.value for c in sheet[1]]\n"
    "sheet.cell(row=row, column=header.index(column_name) + 1).value = value\n"
    "book.save(path)\n";

TEST_F(RoundTripTest, AWorkbookSavedByCalcShowsNoChangeAndOneEditedCellPushesOneField) {
    if (!round_trip_soffice_installed()) GTEST_SKIP() << "no soffice";
    if (!round_trip_openpyxl_installed()) GTEST_SKIP() << "no openpyxl";
    const std::string exported = export_file("xlsx");
    ASSERT_FALSE(exported.empty());
    const std::string saved = saved_by_calc(exported, "xlsx:Calc MS Excel 2007 XML");
    ASSERT_TRUE(std::filesystem::exists(saved));
    expect_untouched(review(saved));

    // One cell edited in each program: the amount of the second record. (openpyxl keeps no formula's
    // value, and Calc writes booleans as formulas, so openpyxl edits our own export.)
    const std::string profile = "file://" + (dir_.path() / "office-profile").string();
    struct Editor {
        const char* name;
        const char* script;
        std::string extra;
        double amount;
    };
    for (const Editor& editor : {Editor{"calc", kCalcEditScript, " " + shell_quoted(profile), 99.5},
                                 Editor{"openpyxl", kOpenpyxlEditScript, "", 7.25}}) {
        SCOPED_TRACE(editor.name);
        // Named apart from the modules the scripts import, which Python would otherwise find first.
        const auto script_path = dir_.path() / ("edit_in_" + std::string(editor.name) + ".py");
        std::ofstream(script_path) << editor.script;
        const std::string edited = (dir_.path() / (std::string(editor.name) + ".xlsx")).string();
        std::filesystem::copy_file(exported, edited);
        char amount[32];
        std::snprintf(amount, sizeof amount, "%g", editor.amount);
        ASSERT_TRUE(run_round_trip_program("timeout 180 /usr/bin/python3 " +
                                           shell_quoted(script_path.string()) + " " + shell_quoted(edited) +
                                           " Amount__c 3 " + amount + editor.extra));

        Json diff = review(edited);
        EXPECT_EQ(diff["unchanged_count"], 2) << changes_of(diff);
        EXPECT_EQ(diff["error_count"], 0) << changes_of(diff);
        ASSERT_EQ(changes_of(diff), "3: {\"field\":\"Amount__c\",\"old_value\":0.1,\"new_value\":" +
                                        std::string(amount) + "}\n");

        const std::size_t sent_before = org_.composite_records().size();
        auto pushed = runner_->call("execute_sync", {{"diff", diff}, {"sourceFilePath", edited}});
        ASSERT_TRUE(pushed.ok()) << pushed.error().message;
        EXPECT_EQ((*pushed)["success_count"], 1) << pushed->dump();
        const auto sent = org_.composite_records();
        ASSERT_EQ(sent.size(), sent_before + 1);
        nlohmann::json fields = sent.back();
        fields.erase("attributes");
        EXPECT_EQ(fields, nlohmann::json({{"Id", "a01000000000002AAA"}, {"Amount__c", editor.amount}}));
    }
}

TEST_F(RoundTripTest, ACsvExportSavedAsAWorkbookByCalcComparesItsDateCellsAsDates) {
    if (!round_trip_soffice_installed()) GTEST_SKIP() << "no soffice";
    const std::string exported = export_file("csv");
    ASSERT_FALSE(exported.empty());
    // Opened as UTF-8 text with commas and saved as a workbook: Calc turns the date texts into date cells
    // and the codes into numbers, and the workbook has no Metadata sheet.
    const auto out_dir = dir_.path() / "calc";
    const std::string profile = "file://" + (dir_.path() / "office-profile").string();
    const std::string command =
        "timeout 180 soffice -env:UserInstallation=" + shell_quoted(profile) +
        " --headless --norestore --nologo --infilter=CSV:44,34,76,1 --convert-to xlsx" + " --outdir " +
        shell_quoted(out_dir.string()) + " " + shell_quoted(exported) + " >/dev/null 2>&1";
    ASSERT_TRUE(run_round_trip_program(command)) << command;
    const Json diff = review((out_dir / "widgets.xlsx").string());
    // Only what Calc itself changed is a change: the leading zeros of the codes.
    EXPECT_EQ(changes_of(diff),
              "2: {\"field\":\"Code__c\",\"old_value\":\"00123\",\"new_value\":123.0}\n"
              "3: {\"field\":\"Code__c\",\"old_value\":\"007\",\"new_value\":7.0}\n");
    EXPECT_EQ(diff["error_count"], 0);
}

TEST_F(RoundTripTest, AnEditedCsvCellPushesOnlyThatField) {
    const std::string path = export_file("csv");
    ASSERT_FALSE(path.empty());
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    }
    const auto at = text.find("Second");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, "Second, renamed");
    text.insert(at, "\"");
    text.insert(at + 1 + 15, "\"");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    Json diff = review(path);
    ASSERT_EQ(changes_of(diff),
              "3: {\"field\":\"Name\",\"old_value\":\"Second\",\"new_value\":\"Second, renamed\"}\n");
    auto pushed = runner_->call("execute_sync", {{"diff", diff}, {"sourceFilePath", path}});
    ASSERT_TRUE(pushed.ok()) << pushed.error().message;
    const auto sent = org_.composite_records();
    ASSERT_EQ(sent.size(), 1u);
    nlohmann::json fields = sent[0];
    fields.erase("attributes");
    EXPECT_EQ(fields, nlohmann::json({{"Id", "a01000000000002AAA"}, {"Name", "Second, renamed"}}));
}

}  // namespace
}  // namespace quorvel
