// The single-object export: the cell rule and CSV dialect, the sidecar, the workbook's sheets,
// drop-downs and widths (read back by our reader and by openpyxl), failures that leave no file behind,
// and the history row.
#include "export/query_export.h"
#include "export/csv_writer.h"
#include "export/xlsx_book.h"
#include "import/imported_file.h"
#include "openpyxl_probe.h"
#include "query/query_test_db.h"
#include "query/saved_queries.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using OJson = nlohmann::ordered_json;
using testing::QueryTestDb;

SObjectField field_with_values(std::string name, std::string type, std::vector<PicklistValue> values = {}) {
    SObjectField f;
    f.name = std::move(name);
    f.field_type = std::move(type);
    f.picklist_values = std::move(values);
    return f;
}

std::vector<PicklistValue> values_of(size_t count, size_t chars, char fill = 'v') {
    std::vector<PicklistValue> out;
    for (size_t i = 0; i < count; ++i) {
        std::string digits = std::to_string(i);
        digits.insert(0, chars - 1 - std::min(chars - 1, digits.size()), '0');
        out.push_back({std::string(1, fill) + digits, std::nullopt, true});
    }
    return out;
}

ObjectDescriber fixed_describe(DescribeResponse describe) {
    return [describe](const std::string&) -> Result<DescribeResponse> { return describe; };
}

ObjectDescriber failing_describe() {
    return [](const std::string&) -> Result<DescribeResponse> {
        return make_app_error(codes::kApi, "no network");
    };
}

std::function<std::int64_t()> clock_at(std::int64_t t) {
    return [t] { return t; };
}

class QueryExportTest : public ::testing::Test {
  protected:
    void SetUp() override { db.add_connection("c1"); }

    QueryExportRequest request(const std::string& name, const std::string& format) {
        QueryExportRequest r;
        r.connection_id = "c1";
        r.connection_name = "Prod";
        r.object_name = "Account";
        r.soql = "SELECT Id, Name FROM Account";
        r.columns = {"Id", "Name"};
        r.file_path = (db.dir() / name).string();
        r.format = format;
        return r;
    }

    QueryTestDb db;
};

TEST(ExportCellRuleTest, CsvFieldTextsAndQuoting) {
    const OJson record = OJson::parse(R"({"int":12,"float":12.0,"big":1e20,"half":0.5,"neg":-3,"t":true,
        "f":false,"null":null,"text":"  lead","arr":[1,"a"],"named":{"Name":"Acme","Id":"1"},
        "unnamed":{"Id":"1","Name":5},"comma":"a,b","quote":"say \"hi\"","cr":"a\rb","lf":"a\nb"})");
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"int", "12"},
        {"float", "12.0"},
        {"big", "1e20"},
        {"half", "0.5"},
        {"neg", "-3"},
        {"t", "true"},
        {"f", "false"},
        {"null", ""},
        {"absent", ""},
        {"text", "  lead"},
        {"arr", R"("[1,""a""]")"},
        {"named", "Acme"},
        {"unnamed", R"("{""Id"":""1"",""Name"":5}")"},
        {"comma", R"("a,b")"},
        {"quote", R"("say ""hi""")"},
        {"cr", "\"a\rb\""},
        {"lf", "\"a\nb\""},
    };
    // clang-format on
    for (const auto& [column, expected] : cases) {
        std::string out;
        append_csv_field(out, csv_field_text(export_cell(record, column)));
        EXPECT_EQ(out, expected) << column;
    }
    EXPECT_EQ(export_cell(OJson::array(), "int").kind, ExportCell::Kind::None);
    EXPECT_EQ(export_cell(record, "null").kind, ExportCell::Kind::None);

    std::string lines;
    append_csv_record(lines, {""});
    append_csv_record(lines, {});
    append_csv_record(lines, {"", ""});
    EXPECT_EQ(lines, "\"\"\n\"\"\n,\n");
}

TEST(ColumnLettersTest, SpreadsheetLetters) {
    // clang-format off
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "A"},
        {25, "Z"},
        {26, "AA"},
        {27, "AB"},
        {701, "ZZ"},
        {702, "AAA"},
    };
    // clang-format on
    for (const auto& [index, letters] : cases)
        EXPECT_EQ(column_letters(index), letters) << index;
}

TEST(PicklistRuleTest, WeightCommaAndLimit) {
    auto texts = [](const std::vector<PicklistValue>& v) {
        std::vector<std::string> out;
        for (const auto& p : v)
            out.push_back(p.value);
        return out;
    };
    EXPECT_TRUE(picklist_needs_sheet(texts(values_of(40, 4))));   // 40 + 160 = 200
    EXPECT_FALSE(picklist_needs_sheet(texts(values_of(39, 4))));  // 39 + 156 = 195
    EXPECT_TRUE(picklist_needs_sheet({"Hot", "Cold, wet"}));
}

TEST_F(QueryExportTest, CsvWithSidecarTypesActionColumnsAndHistory) {
    DescribeResponse describe;
    describe.fields = {field_with_values("Id", "id"), field_with_values("Name", "string"),
                       field_with_values("Industry", "picklist", {{"Tech", std::nullopt, true}}),
                       field_with_values("[Quorvel] Note", "string")};
    auto r = request("export.csv", "csv");
    r.columns = {"Id", "Name", "Owner.Name", "Industry", "[Quorvel] Note"};
    r.action_columns = std::vector<std::string>{"[Quorvel] Note", "[Quorvel] Task"};
    const OJson records = OJson::parse(R"([
        {"Id":"001","Name":"Acme, Inc","Owner.Name":"Ann","Industry":"Tech","Amount":12.0},
        "not a record",
        {"Id":"002","Name":"Say \"hi\"","Owner.Name":null}
    ])");
    auto entry = export_query_results(db.db(), fixed_describe(describe), r, records, clock_at(1700000000));
    ASSERT_TRUE(entry.ok()) << entry.error().message;

    EXPECT_EQ(testing::read_file(r.file_path),
              "Id,Name,Owner.Name,Industry,[Quorvel] Note,[Quorvel] Task\n"
              "001,\"Acme, Inc\",Ann,Tech,,\n"
              "002,\"Say \"\"hi\"\"\",,,,\n");
    EXPECT_EQ(testing::read_file(r.file_path + ".meta.json"),
              "{\n"
              "  \"connection_name\": \"Prod\",\n"
              "  \"object_name\": \"Account\",\n"
              "  \"soql\": \"SELECT Id, Name FROM Account\",\n"
              "  \"exported_at\": 1700000000,\n"
              "  \"record_count\": 3,\n"
              "  \"field_types\": {\n"
              "    \"Id\": \"id\",\n"
              "    \"Industry\": \"picklist\",\n"
              "    \"Name\": \"string\",\n"
              "    \"[Quorvel] Note\": \"quorvel_action\",\n"
              "    \"[Quorvel] Task\": \"quorvel_action\"\n"
              "  }\n"
              "}");

    EXPECT_EQ(entry->connection_id, std::optional<std::string>("c1"));
    EXPECT_EQ(entry->record_count, std::optional<std::int64_t>(3));
    EXPECT_EQ(entry->format, "csv");
    auto listed = list_export_history(db.db(), std::nullopt);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), *entry);

    auto back = read_export_file(r.file_path, DateLocale::Iso);
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_TRUE(back->metadata.has_value());
    EXPECT_EQ(back->metadata->field_types.at("[Quorvel] Task"), "quorvel_action");
    EXPECT_EQ(back->row_count, 2u);
    EXPECT_EQ(back->columns.size(), 6u);
    // No temporary file is left beside the export.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(db.dir().path()))
        if (e.path().string().find(".tmp-") != std::string::npos) ++files;
    EXPECT_EQ(files, 0u);
}

// Files are written for people and other programs: characters above U+00FF stay plain UTF-8 in the
// CSV and its sidecar (only the page's replies escape them).
TEST_F(QueryExportTest, CsvAndSidecarKeepCharactersAboveLatin1AsUtf8) {
    auto r = request("wide.csv", "csv");
    r.connection_name = "東京";
    r.soql = "SELECT Id, Name FROM Account WHERE Name = 'Łódź'";
    const OJson records = OJson::parse(R"([{"Id":"001","Name":"Łódź"},{"Id":"002","Name":"株式会社 😀"}])");
    ASSERT_TRUE(export_query_results(db.db(), fixed_describe({}), r, records, clock_at(1)).ok());
    EXPECT_EQ(testing::read_file(r.file_path), "Id,Name\n001,Łódź\n002,株式会社 😀\n");
    const std::string sidecar = testing::read_file(r.file_path + ".meta.json");
    EXPECT_NE(sidecar.find("\"connection_name\": \"東京\""), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("WHERE Name = 'Łódź'\""), std::string::npos) << sidecar;
    EXPECT_EQ(sidecar.find("\\u"), std::string::npos) << sidecar;
}

TEST_F(QueryExportTest, CsvWithoutObjectOrRecordsAndReplacingAnEarlierExport) {
    auto r = request("empty.csv", "csv");
    // Neither the caller nor the SOQL names an object.
    r.object_name.reset();
    r.soql = "";
    r.columns = {"Only"};
    bool described = false;
    ObjectDescriber spy = [&](const std::string&) -> Result<DescribeResponse> {
        described = true;
        return DescribeResponse{};
    };
    testing::write_file(r.file_path, "old content that is longer than the new one\n");
    r.when_exists = WhenExists::Replace;  // the user agreed to replace it
    ASSERT_TRUE(export_query_results(db.db(), spy, r, OJson::array(), clock_at(5)).ok());
    EXPECT_FALSE(described);
    EXPECT_EQ(testing::read_file(r.file_path), "Only\n");
    EXPECT_NE(testing::read_file(r.file_path + ".meta.json").find("\"object_name\": \"\",\n"),
              std::string::npos);
    EXPECT_NE(testing::read_file(r.file_path + ".meta.json").find("\"field_types\": {}\n}"),
              std::string::npos);

    ASSERT_TRUE(
        export_query_results(db.db(), spy, r, OJson::parse(R"([{"Only":""},{"Only":"x"}])"), clock_at(6))
            .ok());
    EXPECT_EQ(testing::read_file(r.file_path), "Only\n\"\"\nx\n");
}

TEST_F(QueryExportTest, FailuresLeaveTheEarlierFileAndNoHistory) {
    auto upper = request("a.csv", "CSV");
    auto unsupported = export_query_results(db.db(), failing_describe(), upper, OJson::array(), clock_at(1));
    ASSERT_FALSE(unsupported.ok());
    EXPECT_EQ(unsupported.error().code, codes::kValidation);
    EXPECT_EQ(unsupported.error().message, "Unsupported export format: CSV");

    // A folder that is not there is named, so the user knows what to change.
    for (const auto& [format, prefix] :
         {std::pair{"csv", "Failed to open csv: "}, {"xlsx", "Failed to save xlsx: "}}) {
        auto missing_dir = request(std::string("no/such/dir/a.") + format, format);
        auto open_failed =
            export_query_results(db.db(), failing_describe(), missing_dir, OJson::array(), clock_at(1));
        ASSERT_FALSE(open_failed.ok());
        EXPECT_EQ(open_failed.error(),
                  make_app_error_owned(codes::kIo, std::string(prefix) + "the folder " +
                                                       (db.dir() / "no/such/dir").string() +
                                                       " does not exist. Choose a folder that exists, or "
                                                       "create it first."));
        // A file where the folder should be is no missing folder.
        testing::write_file(db.dir() / "notes.txt", "mine");
        auto in_a_file = request(std::string("notes.txt/a.") + format, format);
        auto refused_file =
            export_query_results(db.db(), failing_describe(), in_a_file, OJson::array(), clock_at(1));
        ASSERT_FALSE(refused_file.ok());
        EXPECT_EQ(refused_file.error().message, std::string(prefix) + (db.dir() / "notes.txt").string() +
                                                    " is a file, not a folder. Choose a folder to save in.");
    }

    // A 40,000-character text cannot go into a workbook cell; the earlier workbook stays untouched.
    auto big = request("big.xlsx", "xlsx");
    big.when_exists = WhenExists::Replace;
    testing::write_file(big.file_path, "earlier");
    const OJson records = OJson::array({OJson{{"Id", "1"}, {"Name", std::string(40000, 'x')}}});
    auto refused = export_query_results(db.db(), failing_describe(), big, records, clock_at(1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, codes::kIo);
    EXPECT_EQ(refused.error().message,
              "xlsx write failed: Name of record 1 (row 2) holds 40,000 characters, more than the 32,767 a "
              "workbook cell can hold. Export as CSV instead, which keeps the whole text.");
    EXPECT_EQ(testing::read_file(big.file_path), "earlier");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM export_history"), 0);
    for (const auto& e : std::filesystem::directory_iterator(db.dir().path()))
        EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(QueryExportTest, HistoryRowWithoutTheQueryWhenTheSavedQueryIsGone) {
    auto r = request("q.csv", "csv");
    r.when_exists = WhenExists::Replace;  // every export below writes the same file again
    r.query_id = "deleted-query";
    auto entry = export_query_results(db.db(), failing_describe(), r, OJson::array(), clock_at(9));
    ASSERT_TRUE(entry.ok()) << entry.error().message;
    EXPECT_FALSE(entry->query_id.has_value());
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM export_history WHERE query_id IS NULL"), 1);

    auto saved = save_query(db.db(), "Q", "c1", "SELECT Id FROM Account", std::nullopt, 1);
    ASSERT_TRUE(saved.ok());
    r.query_id = saved->id;
    entry = export_query_results(db.db(), failing_describe(), r, OJson::array(), clock_at(10));
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(entry->query_id, saved->id);
    ASSERT_TRUE(delete_saved_query(db.db(), saved->id).ok());
    auto listed = list_export_history(db.db(), std::nullopt);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_FALSE(listed->front().query_id.has_value());
}

// Deleted after the check, while the file was being placed: the file stands and its row is kept without
// the connection, as the delete would have left it a moment later.
TEST_F(QueryExportTest, AConnectionDeletedWhileTheFileWasPlacedLeavesARowWithoutIt) {
    ExportHistoryEntry entry{"e1", std::nullopt, "deleted-meanwhile", "/f.csv", "csv", 3, 100};
    ASSERT_TRUE(insert_export_history_of_written_file(db.db(), entry).ok());
    EXPECT_FALSE(entry.connection_id.has_value());
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM export_history WHERE connection_id IS NULL"), 1);
    ExportHistoryEntry kept{"e2", std::string("deleted-query"), "c1", "/g.csv", "csv", 3, 101};
    ASSERT_TRUE(insert_export_history_of_written_file(db.db(), kept).ok());
    EXPECT_EQ(kept.connection_id, "c1");
    EXPECT_FALSE(kept.query_id.has_value());
}

TEST_F(QueryExportTest, HistoryLimits) {
    for (int i = 0; i < 60; ++i) {
        ExportHistoryEntry e{"id" + std::to_string(i), std::nullopt, "c1", "/f", "csv", 1, 1000 + i};
        ASSERT_TRUE(insert_export_history(db.db(), e).ok());
    }
    auto count = [&](std::optional<std::int64_t> limit) {
        auto rows = list_export_history(db.db(), limit);
        EXPECT_TRUE(rows.ok());
        return rows.ok() ? rows->size() : 0;
    };
    EXPECT_EQ(count(std::nullopt), 50u);
    EXPECT_EQ(count(200), 60u);
    EXPECT_EQ(count(-1), 60u);
    EXPECT_EQ(count(0), 0u);
    auto rows = list_export_history(db.db(), 2);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->at(0).exported_at, 1059);
    EXPECT_EQ(
        export_history_entry_to_json(rows->at(0)).dump(),
        R"({"id":"id59","query_id":null,"connection_id":"c1","file_path":"/f","format":"csv","record_count":1,"exported_at":1059})");
}

TEST_F(QueryExportTest, WorkbookSheetsCellsDropDownsAndWidths) {
    DescribeResponse describe;
    std::vector<PicklistValue> stages = values_of(40, 4);
    std::vector<PicklistValue> ratings = values_of(39, 4);
    std::vector<PicklistValue> inactive = {{"Gone", std::nullopt, false}};
    describe.fields = {
        field_with_values("Id", "id"),
        field_with_values("Name", "string"),
        field_with_values("Stage", "picklist", stages),
        field_with_values("Rating", "picklist", ratings),
        field_with_values("Kind", "multipicklist",
                          {{"Hot", std::nullopt, true}, {"Cold, wet", std::nullopt, true}}),
        field_with_values("Old", "picklist", inactive),
        field_with_values("Quote", "picklist", {{"A \"q\"", std::nullopt, true}, {"B", std::nullopt, true}}),
        field_with_values("Amount", "currency")};
    auto r = request("book.xlsx", "xlsx");
    r.columns = {"Id", "Name", "Stage", "Rating", "Kind", "Old", "Quote", "Amount"};
    const OJson records = OJson::parse(R"([
        {"Id":"001","Name":"A fairly long account name","Stage":"v000","Amount":12,"Rating":true},
        7,
        {"Id":"002","Name":{"Name":"Nested"},"Amount":12.0,"Old":[1,2]}
    ])");
    auto entry = export_query_results(db.db(), fixed_describe(describe), r, records, clock_at(-5));
    ASSERT_TRUE(entry.ok()) << entry.error().message;

    auto back = read_export_file(r.file_path, DateLocale::Iso);
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_TRUE(back->metadata.has_value());
    EXPECT_EQ(back->metadata->exported_at, -5);
    EXPECT_EQ(back->metadata->record_count, 3u);
    EXPECT_EQ(back->metadata->field_types.at("Kind"), "multipicklist");

    if (!testing::openpyxl_available()) GTEST_SKIP() << "python3-openpyxl is not installed";
    auto probe = testing::probe_workbook(r.file_path);
    ASSERT_TRUE(probe.has_value());
    const auto& sheets = (*probe)["sheets"];
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ((*probe)["active"], "Data");
    EXPECT_EQ(sheets[0]["name"], "Data");
    EXPECT_EQ(sheets[0]["state"], "visible");
    EXPECT_EQ(sheets[1]["name"], "Metadata");
    EXPECT_EQ(sheets[2]["name"], "Picklists");
    EXPECT_EQ(sheets[2]["state"], "hidden");

    const auto& data = sheets[0]["cells"];
    EXPECT_EQ(data["A1"], nlohmann::json::parse(R"(["s","Id",true])"));
    EXPECT_EQ(data["H2"], nlohmann::json::parse(R"(["n",12,false])"));
    EXPECT_EQ(data["H4"], nlohmann::json::parse(R"(["n",12,false])"));
    EXPECT_EQ(data["D2"], nlohmann::json::parse(R"(["b",true,false])"));
    EXPECT_EQ(data["B4"], nlohmann::json::parse(R"(["s","Nested",false])"));
    EXPECT_EQ(data["F4"], nlohmann::json::parse(R"(["s","[1,2]",false])"));
    EXPECT_FALSE(data.contains("A3"));  // the element that is not a record keeps its row empty
    EXPECT_FALSE(data.contains("C4"));
    EXPECT_GT(sheets[0]["widths"]["B"].get<double>(), sheets[0]["widths"]["A"].get<double>());
    EXPECT_GE(sheets[0]["widths"]["B"].get<double>(), 26.0);

    std::map<std::string, nlohmann::json> by_range;
    for (const auto& v : sheets[0]["validations"])
        by_range[v["sqref"]] = v;
    ASSERT_EQ(by_range.size(), 4u) << sheets[0]["validations"].dump();
    EXPECT_EQ(by_range["C2:C4"]["formula1"], "Picklists!$A$2:$A$41");
    EXPECT_EQ(by_range["E2:E4"]["formula1"], "Picklists!$B$2:$B$3");
    EXPECT_EQ(by_range["D2:D4"]["formula1"].get<std::string>().substr(0, 11), "\"v000,v001,");
    EXPECT_EQ(by_range["G2:G4"]["formula1"], "\"A \"\"q\"\",B\"");
    for (const auto& [range, v] : by_range) {
        EXPECT_EQ(v["type"], "list") << range;
        EXPECT_TRUE(v["allow_blank"].get<bool>()) << range;
        EXPECT_FALSE(v["hide_drop_down"].get<bool>()) << range;
    }

    const auto& lists = sheets[2]["cells"];
    EXPECT_EQ(lists["A1"][1], "Stage");
    EXPECT_EQ(lists["A41"][1], "v039");
    EXPECT_EQ(lists["B1"][1], "Kind");
    EXPECT_EQ(lists["B3"][1], "Cold, wet");
    EXPECT_TRUE(sheets[2]["widths"].empty());

    const auto& meta = sheets[1]["cells"];
    EXPECT_EQ(meta["A1"], nlohmann::json::parse(R"(["s","Exported by",true])"));
    EXPECT_EQ(meta["B1"][1], "Quorvel");
    EXPECT_EQ(meta["B3"][1], "Account");
    EXPECT_EQ(meta["B4"], nlohmann::json::parse(R"(["s","3",false])"));
    EXPECT_EQ(meta["B5"], nlohmann::json::parse(R"(["s","-5",false])"));
    EXPECT_FALSE(meta.contains("A7"));
    EXPECT_EQ(meta["B8"], nlohmann::json::parse(R"(["s","Salesforce type",true])"));
    EXPECT_EQ(meta["A9"][1], "Id");
    EXPECT_EQ(meta["B14"][1], "picklist");
}

TEST_F(QueryExportTest, TheObjectIsTheOneTheSoqlReadsWhateverTheCallerNamed) {
    struct Case {
        std::optional<std::string> caller;
        std::string soql;
        std::string object;
    };
    // clang-format off
    const Case cases[] = {
        // SOQL typed over a builder that still shows the object picked before.
        {"Opportunity", "SELECT Id, Name FROM Account WHERE Name != 'from x'", "Account"},
        {std::nullopt,  "SELECT Id, (SELECT Id FROM Contacts) FROM Account", "Account"},
        {"Contact",     "SELECT Id\nFROM\tLead\nLIMIT 5", "Lead"},
        // The same object in another case keeps the caller's spelling.
        {"Account",     "select Id from account", "Account"},
        // Without a FROM that reads, the caller's object is all there is.
        {"Case",        "SELECT Id FROM", "Case"},
    };
    // clang-format on
    DescribeResponse described;
    described.fields = {field_with_values("Name", "string")};
    int n = 0;
    for (const Case& c : cases) {
        for (const char* format : {"csv", "xlsx"}) {
            std::vector<std::string> asked;
            ObjectDescriber recording = [&](const std::string& name) -> Result<DescribeResponse> {
                asked.push_back(name);
                return described;
            };
            auto r = request("soql-" + std::to_string(++n) + "." + format, format);
            r.object_name = c.caller;
            r.soql = c.soql;
            auto out = export_query_results(db.db(), recording, r,
                                            OJson::parse(R"([{"Id":"001A","Name":"Acme"}])"), clock_at(1));
            ASSERT_TRUE(out.ok()) << out.error().message;
            EXPECT_EQ(asked, std::vector<std::string>{c.object}) << c.soql;
            // Read back as the review reads it: the sidecar or the Metadata sheet names the SOQL's object.
            auto back = read_export_file(r.file_path, DateLocale::Iso);
            ASSERT_TRUE(back.ok()) << back.error().message;
            ASSERT_TRUE(back->metadata.has_value());
            EXPECT_EQ(back->metadata->object_name, c.object) << c.soql << " " << format;
            EXPECT_EQ(back->metadata->soql, c.soql);
        }
    }
}

TEST_F(QueryExportTest, WorkbookWithoutRecordsStillCoversRowTwo) {
    DescribeResponse describe;
    describe.fields = {field_with_values("Stage", "picklist", values_of(30, 8))};
    auto r = request("none.xlsx", "xlsx");
    r.columns = {"Id", "Stage"};
    r.object_name.reset();
    // The SOQL names Account, so only a describe that fails leaves the columns untyped.
    ASSERT_TRUE(export_query_results(db.db(), failing_describe(), r, OJson::array(), clock_at(1)).ok());
    r.object_name = "Opportunity";
    r.file_path = (db.dir() / "typed.xlsx").string();
    ASSERT_TRUE(export_query_results(db.db(), fixed_describe(describe), r, OJson::array(), clock_at(1)).ok());

    if (!testing::openpyxl_available()) GTEST_SKIP() << "python3-openpyxl is not installed";
    auto untyped = testing::probe_workbook(db.dir() / "none.xlsx");
    ASSERT_TRUE(untyped.has_value());
    EXPECT_EQ((*untyped)["sheets"].size(), 2u);
    EXPECT_TRUE((*untyped)["sheets"][0]["validations"].empty());
    EXPECT_EQ((*untyped)["sheets"][1]["cells"]["B10"][1], "unknown");

    auto typed = testing::probe_workbook(db.dir() / "typed.xlsx");
    ASSERT_TRUE(typed.has_value());
    ASSERT_EQ((*typed)["sheets"].size(), 3u);
    ASSERT_EQ((*typed)["sheets"][0]["validations"].size(), 1u);
    EXPECT_EQ((*typed)["sheets"][0]["validations"][0]["sqref"], "B2");
    EXPECT_EQ((*typed)["sheets"][0]["validations"][0]["formula1"], "Picklists!$A$2:$A$31");
}

}  // namespace
}  // namespace quorvel
