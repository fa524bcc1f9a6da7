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

    // The file edited and saved by LibreOffice Calc through its scripting bridge (tests/support/
    // calc_edit_file.py describes the job); the path it was saved to.
    std::string edited_by_calc(const std::string& in, const std::string& out_name, nlohmann::json job) {
        const auto out = dir_.path() / out_name;
        job["in"] = in;
        job["out"] = out.string();
        job["profile"] = "file://" + (dir_.path() / ("profile-" + out_name)).string();
        if (!job.contains("filter")) job["filter"] = "Calc MS Excel 2007 XML";
        const auto job_path = dir_.path() / (out_name + ".job.json");
        std::ofstream(job_path) << job.dump();
        const std::string command =
            "timeout 240 /usr/bin/python3 " +
            shell_quoted((testing::test_support_dir() / "calc_edit_file.py").string()) + " " +
            shell_quoted(job_path.string());
        EXPECT_TRUE(run_round_trip_program(command)) << command;
        return out.string();
    }

    // Pushes the whole review and gives the records the org was sent, without their attributes.
    std::vector<nlohmann::json> push(const Json& diff, const std::string& path) {
        const std::size_t sent_before = org_.composite_records().size();
        auto pushed = runner_->call("execute_sync", {{"diff", diff}, {"sourceFilePath", path}});
        EXPECT_TRUE(pushed.ok()) << pushed.error().message;
        std::vector<nlohmann::json> sent;
        const auto records = org_.composite_records();
        for (std::size_t i = sent_before; i < records.size(); ++i) {
            nlohmann::json fields = records[i];
            fields.erase("attributes");
            sent.push_back(std::move(fields));
        }
        return sent;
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
    "    for _ in range(1200):\n"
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
    // What Calc itself changed is no change: the codes that lost their leading zeros are left as the org
    // holds them, and their rows say so.
    EXPECT_EQ(changes_of(diff), "");
    EXPECT_EQ(diff["error_count"], 0);
    std::size_t told = 0;
    for (const Json& row : diff["rows"]) {
        for (const Json& warning : row["warnings"]) {
            ++told;
            EXPECT_NE(warning.get<std::string>().find("looks like the spreadsheet dropped its leading zeros"),
                      std::string::npos)
                << warning;
        }
    }
    EXPECT_EQ(told, 2u);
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
    EXPECT_EQ(push(diff, path),
              (std::vector<nlohmann::json>{{{"Id", "a01000000000002AAA"}, {"Name", "Second, renamed"}}}));
}

TEST_F(RoundTripTest, WhatIsTypedInCalcIsWhatIsPushed) {
    if (!round_trip_soffice_installed()) GTEST_SKIP() << "no soffice";
    const std::string exported = export_file("xlsx");
    ASSERT_FALSE(exported.empty());
    // "15%" in a percent field is 15, whatever Calc stores (0.15 shown as a percentage); Calc's number 1
    // in a checkbox is true; "15%" in a currency field cannot be meant, and its row sends nothing.
    const std::string edited =
        edited_by_calc(exported, "typed.xlsx",
                       {{"edits",
                         {{{"type", "15%"}, {"column", "Rate__c"}, {"row", 2}},
                          {{"type", "1"}, {"column", "Active__c"}, {"row", 3}},
                          {{"type", "15%"}, {"column", "Amount__c"}, {"row", 4}},
                          {{"type", "Third, renamed"}, {"column", "Name"}, {"row", 4}}}}});
    const Json diff = review(edited);
    EXPECT_EQ(changes_of(diff),
              "2: {\"field\":\"Rate__c\",\"old_value\":12.5,\"new_value\":15.0}\n"
              "3: {\"field\":\"Active__c\",\"old_value\":false,\"new_value\":true}\n"
              "row error: \"Amount__c: the cell shows 15%, but Amount__c is not a percent field; type the "
              "number itself\"\n");
    EXPECT_EQ(push(diff, edited),
              (std::vector<nlohmann::json>{{{"Id", "a01000000000001AAA"}, {"Rate__c", 15.0}},
                                           {{"Id", "a01000000000002AAA"}, {"Active__c", true}}}));
}

TEST_F(RoundTripTest, ANotesSheetInFrontOfTheRenamedDataSheetIsNotReadAsTheData) {
    if (!round_trip_soffice_installed()) GTEST_SKIP() << "no soffice";
    const std::string exported = export_file("xlsx");
    ASSERT_FALSE(exported.empty());
    // Calc inserts a new sheet in front of the current one; the user renamed Data and noted two names.
    const std::string edited =
        edited_by_calc(exported, "notes.xlsx",
                       {{"edits",
                         {{{"rename_sheet", "Data"}, {"to", "Widgets"}},
                          {{"insert_sheet", "Notes"},
                           {"at", 0},
                           {"rows", {{"Name", "Note"}, {"Acme", "call back"}, {"Beta", "lost"}}}},
                          {{"type", "99.5"}, {"column", "Amount__c"}, {"row", 3}, {"sheet", "Widgets"}}}}});
    auto read = runner_->call("read_import_file", {{"filePath", edited}});
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ((*read)["notes"],
              Json::array({"Only the sheet \"Widgets\" (Widget__c) is compared; the sheet Notes is not."}));
    const Json diff = review(edited);
    EXPECT_EQ(diff["new_count"], 0);
    EXPECT_EQ(changes_of(diff), "3: {\"field\":\"Amount__c\",\"old_value\":0.1,\"new_value\":99.5}\n");
    EXPECT_EQ(push(diff, edited),
              (std::vector<nlohmann::json>{{{"Id", "a01000000000002AAA"}, {"Amount__c", 99.5}}}));
}

TEST_F(RoundTripTest, CommaDecimalsOfAGermanCalcCsvArePushedAsTyped) {
    if (!round_trip_soffice_installed()) GTEST_SKIP() << "no soffice";
    const std::string exported = export_file("csv");
    ASSERT_FALSE(exported.empty());
    // Opened in a German Calc as the comma-separated UTF-8 file it is (the codes as text, so their
    // leading zeros stay), edited, and saved with Calc's own German CSV options: semicolons, and numbers
    // with a decimal comma.
    const std::string edited =
        edited_by_calc(exported, "german.csv",
                       {{"locale", "de-DE"},
                        {"csv_in", "44,34,76,1,5/2"},
                        {"filter", "Text - txt - csv (StarCalc)"},
                        {"filter_options", "59,34,76,1"},
                        {"edits",
                         {{{"type", "1300000,5"}, {"column", "Amount__c"}, {"row", 3}},
                          {{"string", "1.300"}, {"column", "Amount__c"}, {"row", 4}}}}});
    std::filesystem::copy_file(exported + ".meta.json", edited + ".meta.json");
    const Json diff = review(edited);
    // Calc wrote the long integers as "1,23456789012346E+017": what it kept of them, still no change.
    EXPECT_EQ(changes_of(diff),
              "3: {\"field\":\"Amount__c\",\"old_value\":0.1,\"new_value\":1300000.5}\n"
              "row error: \"Amount__c: `1.300` reads as 1300 or as 1.3; write it without a thousands "
              "separator\"\n");
    EXPECT_EQ(push(diff, edited),
              (std::vector<nlohmann::json>{{{"Id", "a01000000000002AAA"}, {"Amount__c", 1300000.5}}}));
}

TEST_F(RoundTripTest, AGermanCalcsTypedPercentAndDecimalArePushedAndARowPastedTwiceSendsNeitherCopy) {
    if (!round_trip_soffice_installed()) GTEST_SKIP() << "no soffice";
    const std::string exported = export_file("xlsx");
    ASSERT_FALSE(exported.empty());
    // Typed as a German user types them ("15 %", "99,5"), and the last record's row copied below itself
    // and renamed there: two rows that name one record, neither of which can be meant alone.
    const std::string edited =
        edited_by_calc(exported, "german.xlsx",
                       {{"locale", "de-DE"},
                        {"edits",
                         {{{"type", "15 %"}, {"column", "Rate__c"}, {"row", 2}},
                          {{"type", "99,5"}, {"column", "Amount__c"}, {"row", 3}},
                          {{"copy_row", 4}, {"to", 5}},
                          {{"type", "Third, pasted"}, {"column", "Name"}, {"row", 5}}}}});
    const Json diff = review(edited);
    EXPECT_EQ(changes_of(diff),
              "2: {\"field\":\"Rate__c\",\"old_value\":12.5,\"new_value\":15.0}\n"
              "3: {\"field\":\"Amount__c\",\"old_value\":0.1,\"new_value\":99.5}\n"
              "row error: \"Row 5 names the same record, so none of these rows is sent: keep one row per "
              "record\"\n"
              "row error: \"Row 4 names the same record, so none of these rows is sent: keep one row per "
              "record\"\n");
    EXPECT_EQ(push(diff, edited),
              (std::vector<nlohmann::json>{{{"Id", "a01000000000001AAA"}, {"Rate__c", 15.0}},
                                           {{"Id", "a01000000000002AAA"}, {"Amount__c", 99.5}}}));
}

// Formulas written by openpyxl, which saves them without their values. Arguments: path, then column name,
// row number and formula for each cell.
const char* const kOpenpyxlFormulaScript =
    "import openpyxl, sys\n"
    "book = openpyxl.load_workbook(sys.argv[1])\n"
    "sheet = book['Data']\n"
    "header = [c.value for c in sheet[1]]\n"
    "cells = sys.argv[2:]\n"
    "for i in range(0, len(cells), 3):\n"
    "    sheet.cell(row=int(cells[i + 1]), column=header.index(cells[i]) + 1).value = cells[i + 2]\n"
    "book.save(sys.argv[1])\n";

TEST_F(RoundTripTest, AFormulaSavedWithoutItsValueIsAnErrorOfItsRowNeverAClearedField) {
    if (!round_trip_openpyxl_installed()) GTEST_SKIP() << "no openpyxl";
    const std::string exported = export_file("xlsx");
    ASSERT_FALSE(exported.empty());
    const auto script_path = dir_.path() / "formulas_by_openpyxl.py";
    std::ofstream(script_path) << kOpenpyxlFormulaScript;
    ASSERT_TRUE(run_round_trip_program("timeout 180 /usr/bin/python3 " + shell_quoted(script_path.string()) +
                                       " " + shell_quoted(exported) +
                                       " Amount__c 3 '=1+2' Name 4 '=\"x\"&\"y\"'"));
    const Json diff = review(exported);
    EXPECT_EQ(
        changes_of(diff),
        "row error: \"Amount__c: the cell holds the formula `=1+2` but not its value, which the program "
        "that saved the file did not work out; open the file in a spreadsheet program and save it "
        "again\"\n"
        "row error: \"Name: the cell holds the formula `=\\\"x\\\"&\\\"y\\\"` but not its value, which the "
        "program that saved the file did not work out; open the file in a spreadsheet program and save "
        "it again\"\n");
    EXPECT_EQ(diff["unchanged_count"], 1);
    EXPECT_TRUE(push(diff, exported).empty());
}

}  // namespace
}  // namespace quorvel
