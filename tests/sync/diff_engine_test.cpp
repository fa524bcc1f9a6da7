// The review of an edited file against the org: column classification, the queries it sends, how cells
// compare with Salesforce's values, new, modified, unchanged and error rows with their warnings, and the
// failures that stop it.
#include "sync/diff_engine.h"

#include "diff_fixture.h"
#include "support/sample_data_row.h"
#include "sync/diff_rows.h"
#include "sync/record_id.h"

#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>

namespace quorvel {
namespace {

using namespace diff_testing;
using nlohmann::json;

TEST_F(DiffEngineTest, ColumnsAreClassifiedOnceAndOnlyComparedFieldsAreSelected) {
    auto file = file_of({"Id", "Name", "name", "Owner.Name", "attributes", "Formula__c", "", "[Quorvel] Task",
                         "Name", "BillingAddress", "Industry", "Nope__c", "[Quorvel] Task"},
                        {{{"Id", kAcme},
                          {"Name", "Acme"},
                          {"name", "ignored"},
                          {"Owner.Name", "Jo"},
                          {"Formula__c", "x"},
                          {"[Quorvel] Task", "Call back"},
                          {"Industry", "Technology"}}});
    auto result = diff(file);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->compared_fields, (std::vector<std::string>{"Name", "Industry"}));
    EXPECT_EQ(result->skipped_fields,
              (std::vector<std::string>{"name", "Owner.Name", "Formula__c", "", "[Quorvel] Task",
                                        "BillingAddress", "Nope__c"}));
    auto queries = table_.queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].select, "Id, Name, Industry");
    EXPECT_EQ(queries[0].ids, std::vector<std::string>{kAcme});
    EXPECT_EQ(org_.count("GET", "/services/data/v62.0/sobjects/Account/describe/"), 1u);

    const DiffRow& row = result->rows[0];
    EXPECT_EQ(row.status, RowStatus::Unchanged);
    EXPECT_EQ(row.row_number, 2u);
    EXPECT_EQ(row.label, "Acme");
    EXPECT_EQ(row.id, kAcme);
    EXPECT_EQ(row.action_values, (std::map<std::string, std::string>{{"[Quorvel] Task", "Call back"}}));
    EXPECT_EQ(result->action_count, 1u);
    EXPECT_EQ(result->unchanged_count, 1u);
    EXPECT_EQ(result->total_rows, 1u);
}

TEST_F(DiffEngineTest, CellsCompareWithSalesforceAfterNormalisation) {
    struct Case {
        std::string column;
        json cell;
        RowStatus status;
        json new_value = nullptr;  // of the one change, when modified
        std::vector<std::string> warnings = {};
        std::string error = {};
    };
    // clang-format off
    const Case cases[] = {
        {"AnnualRevenue", "1000", RowStatus::Unchanged},
        {"AnnualRevenue", "1000.0", RowStatus::Unchanged},
        {"AnnualRevenue", 1000.000000000001, RowStatus::Unchanged},
        {"AnnualRevenue", 1000.0000000001, RowStatus::Modified, 1000.0000000001},
        {"AnnualRevenue", 1250.5, RowStatus::Modified, 1250.5},
        {"AnnualRevenue", "", RowStatus::Modified, nullptr},
        {"AnnualRevenue", nullptr, RowStatus::Modified, nullptr},
        {"AnnualRevenue", "1,000", RowStatus::Error, nullptr, {}, R"(Annual Revenue: cannot read `"1,000"` as a currency value)"},
        {"AnnualRevenue", "5%", RowStatus::Error, nullptr, {}, R"(Annual Revenue: cannot read `"5%"` as a currency value)"},
        {"AnnualRevenue", "1 000", RowStatus::Unchanged},
        {"CloseDate__c", "2024-01-31T00:00:00Z", RowStatus::Unchanged},
        {"CloseDate__c", 45322, RowStatus::Error, nullptr, {}, "Close Date: cannot read `45322` as a date value"},
        {"LastContact__c", "2024-01-15T10:30:00Z", RowStatus::Unchanged},
        {"LastContact__c", "2024-01-15T11:30:00+01:00", RowStatus::Unchanged},
        {"LastContact__c", "2024-01-15T10:31:00Z", RowStatus::Modified, "2024-01-15T10:31:00Z"},
        {"Active__c", "TRUE", RowStatus::Unchanged},
        {"Active__c", "0", RowStatus::Modified, false},
        {"Active__c", "yes", RowStatus::Error, nullptr, {}, R"(Active: cannot read `"yes"` as a boolean value)"},
        {"Name", "Acme ", RowStatus::Unchanged},
        {"Name", " Acme Ltd\t", RowStatus::Modified, "Acme Ltd"},
        {"Region__c", " ", RowStatus::Modified, nullptr, {"Region is required and cannot be cleared"}},
        {"Region__c", "", RowStatus::Modified, nullptr, {"Region is required and cannot be cleared"}},
        {"Industry", "Legacy", RowStatus::Modified, "Legacy", {"'Legacy' is not a valid option for Industry. Allowed: Finance, Technology"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column + " <- " + c.cell.dump());
        DiffRow row = one_row(file_of({"Id", c.column}, {{{"Id", kAcme}, {c.column, c.cell}}}));
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.warnings, c.warnings);
        EXPECT_EQ(row.id, kAcme);
        if (c.status == RowStatus::Modified) {
            ASSERT_EQ(row.changes.size(), 1u);
            EXPECT_EQ(row.changes[0].field, c.column);
            EXPECT_EQ(row.changes[0].new_value, c.new_value);
            EXPECT_FALSE(row.changes[0].old_value.is_null());
        } else {
            EXPECT_TRUE(row.changes.empty());
        }
        EXPECT_EQ(row.error.value_or(""), c.error);
    }
}

// What a spreadsheet program does to a value without the user changing it is no change: line ends written
// another way, a number rounded to the 15 digits it keeps. Any edit of what it keeps is one, sent as
// the user wrote it.
TEST_F(DiffEngineTest, SpreadsheetRewritesAreNoChangeButEditsAre) {
    table_.put({{"Id", kAcme},
                {"Name", "Acme\r\nEast"},
                {"Notes__c", "CRLF\r\nline"},
                {"AnnualRevenue", std::int64_t{123456789012345678}}});
    struct Case {
        std::string column;
        json cell;
        json new_value = nullptr;  // of the one change; null when unchanged
    };
    // clang-format off
    const Case cases[] = {
        {"Notes__c", "CRLF\nline"},
        {"Notes__c", "CRLF\rline"},
        {"Notes__c", "CRLF\r\nline"},
        {"Notes__c", "CRLF\nline!", "CRLF\nline!"},
        {"Notes__c", "CRLF\n\nline", "CRLF\n\nline"},
        {"Notes__c", "CRLF line", "CRLF line"},
        {"Name", "Acme\nEast"},
        {"Name", "Acme\neast", "Acme\neast"},
        {"AnnualRevenue", "123456789012345678"},
        {"AnnualRevenue", 1.23456789012346e17},
        {"AnnualRevenue", "1.23456789012346E+17"},
        {"AnnualRevenue", "123456789012345679", std::uint64_t{123456789012345679}},
        {"AnnualRevenue", 1.23456789012347e17, 1.23456789012347e17},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column + " <- " + c.cell.dump());
        DiffRow row = one_row(file_of({"Id", c.column}, {{{"Id", kAcme}, {c.column, c.cell}}}));
        if (c.new_value.is_null()) {
            EXPECT_EQ(row.status, RowStatus::Unchanged);
            EXPECT_TRUE(row.changes.empty());
            continue;
        }
        EXPECT_EQ(row.status, RowStatus::Modified);
        ASSERT_EQ(row.changes.size(), 1u);
        EXPECT_EQ(row.changes[0].new_value, c.new_value);
        EXPECT_EQ(row.changes[0].new_value.type(), c.new_value.type());
    }

    // Against a base snapshot the same rule holds: a rewritten line end is neither an edit nor incoming.
    BaseSnapshot base = {{kAcme, json{{"Notes__c", "CRLF\nline"}}}};
    DiffRow row = one_row(file_of({"Id", "Notes__c"}, {{{"Id", kAcme}, {"Notes__c", "CRLF\rline"}}}), &base);
    EXPECT_EQ(row.status, RowStatus::Unchanged);
    EXPECT_TRUE(row.incoming.empty());
    EXPECT_TRUE(row.settled.empty());
}

TEST_F(DiffEngineTest, SeveralUnreadableCellsMakeOneErrorRowThatIsNeverAChange) {
    auto result = diff(file_of({"Id", "Name", "AnnualRevenue", "Active__c", "[Quorvel] Note"},
                               {{{"Id", kAcme},
                                 {"Name", "Acme"},
                                 {"AnnualRevenue", "1,000"},
                                 {"Active__c", "yes"},
                                 {"[Quorvel] Note", "keep"}},
                                {{"Name", "New Co"}, {"AnnualRevenue", "$5"}, {"[Quorvel] Note", "keep"}}}));
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->rows.size(), 2u);
    const DiffRow& existing = result->rows[0];
    EXPECT_EQ(existing.status, RowStatus::Error);
    EXPECT_EQ(existing.error, R"(Annual Revenue: cannot read `"1,000"` as a currency value; )"
                              R"(Active: cannot read `"yes"` as a boolean value)");
    EXPECT_EQ(existing.id, kAcme);
    EXPECT_EQ(existing.label, "Acme");
    EXPECT_TRUE(existing.action_values.empty());
    const DiffRow& fresh = result->rows[1];
    EXPECT_EQ(fresh.status, RowStatus::Error);
    EXPECT_EQ(fresh.error, R"(Annual Revenue: cannot read `"$5"` as a currency value)");
    EXPECT_TRUE(fresh.new_values.empty());
    EXPECT_EQ(result->error_count, 2u);
    EXPECT_EQ(result->action_count, 0u);
    EXPECT_EQ(result->new_count, 0u);
}

TEST_F(DiffEngineTest, IdsAreCaseSafeAndUnknownIdsAreErrorRows) {
    const std::string short_id = "001A0000006Vm9r";
    const std::string long_id = to_case_safe_id(short_id);
    ASSERT_EQ(long_id, "001A0000006Vm9rIAC");
    const std::string other_id = "001000000000004AAA";
    table_.put({{"Id", long_id}, {"Name", "Short"}});
    table_.put({{"Id", other_id}, {"Name", "Other"}});
    auto result = diff(file_of({"Id", "Name", "[Quorvel] Task"},
                               {{{"Id", short_id}, {"Name", "Short"}},
                                {{"Id", " " + other_id + " "}, {"Name", "Blank"}, {"[Quorvel] Task", "Call"}},
                                {{"Id", kAcme}, {"Name", "Acme Ltd"}},
                                {{"Id", "001000000000098AAA"}, {"Name", "Gone"}},
                                {{"Id", "001000000000099AAA"}, {"Name", "Gone"}}}));
    ASSERT_TRUE(result.ok()) << result.error().message;
    auto queries = table_.queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].ids, (std::vector<std::string>{long_id, other_id, kAcme, "001000000000098AAA",
                                                        "001000000000099AAA"}));
    const auto& rows = result->rows;
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].id, long_id);
    EXPECT_EQ(rows[0].status, RowStatus::Unchanged);
    // The blanks around an Id are the file's: the record is found.
    EXPECT_EQ(rows[1].status, RowStatus::Modified);
    EXPECT_EQ(rows[1].id, other_id);
    EXPECT_EQ(rows[1].label, "Blank");
    EXPECT_EQ(rows[1].action_values, (std::map<std::string, std::string>{{"[Quorvel] Task", "Call"}}));
    EXPECT_EQ(rows[2].status, RowStatus::Modified);
    ASSERT_EQ(rows[2].changes.size(), 1u);
    EXPECT_EQ(rows[2].changes[0].old_value, "Acme");
    EXPECT_EQ(rows[2].changes[0].new_value, "Acme Ltd");
    EXPECT_EQ(rows[3].status, RowStatus::Error);
    EXPECT_EQ(rows[3].error, "Record not found in Salesforce");
    EXPECT_EQ(rows[4].status, RowStatus::Error);
    EXPECT_EQ(rows[4].row_number, 6u);
    EXPECT_EQ(result->error_count, 2u);
    EXPECT_EQ(result->action_count, 1u);
}

TEST_F(DiffEngineTest, IdsGoOutInBatchesOf500InRowOrder) {
    std::vector<json> rows;
    for (size_t i = 0; i < 1201; ++i) {
        table_.put({{"Id", record_id(i)}, {"Name", "N" + std::to_string(i)}});
        rows.push_back({{"Id", record_id(i)}, {"Name", i == 700 ? "Changed" : "N" + std::to_string(i)}});
    }
    auto result = diff(file_of({"Id", "Name"}, rows));
    ASSERT_TRUE(result.ok()) << result.error().message;
    auto queries = table_.queries();
    ASSERT_EQ(queries.size(), 3u);
    // Batches travel a few at once, so they may arrive in any order.
    std::sort(queries.begin(), queries.end(), [](const auto& a, const auto& b) { return a.ids < b.ids; });
    std::vector<std::string> sent;
    for (size_t q = 0; q < 3; ++q) {
        EXPECT_TRUE(queries[q].parsed);
        EXPECT_EQ(queries[q].ids.size(), q < 2 ? 500u : 201u);
        sent.insert(sent.end(), queries[q].ids.begin(), queries[q].ids.end());
    }
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(sent[i], record_id(i));
    EXPECT_EQ(result->unchanged_count, 1200u);
    EXPECT_EQ(result->modified_count, 1u);
    EXPECT_EQ(result->rows[700].status, RowStatus::Modified);
}

TEST_F(DiffEngineTest, AtMostAWindowOfQueriesTravelsAndRowsKeepFileOrderAroundThem) {
    std::atomic<int> in_flight = 0, most = 0;
    org_.on("GET", "/services/data/v62.0/query", [&](const testing::RecordedRequest& request) {
        const int now = ++in_flight;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        testing::FakeReply reply = table_.answer(request.params.at("q"));
        --in_flight;
        return reply;
    });
    // Ten queries, the last for a repeated id alone; new rows and an unknown id sit between the rows.
    std::vector<json> rows;
    for (size_t i = 0; i < 9 * kDiffIdBatchSize; ++i) {
        if (i != 1234) table_.put({{"Id", record_id(i)}, {"Name", "N" + std::to_string(i)}});
        rows.push_back({{"Id", record_id(i)}, {"Name", i % 1000 == 7 ? "Changed" : "N" + std::to_string(i)}});
        if (i % 600 == 0) rows.push_back({{"Name", "New " + std::to_string(i)}});
    }
    rows.push_back({{"Id", record_id(3)}, {"Name", "Again"}});
    const ImportedFile file = file_of({"Id", "Name"}, rows);

    auto result = diff(file);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_LE(most.load(), static_cast<int>(kDiffBatchesInFlight));
    EXPECT_EQ(table_.queries().size(), 10u);
    ASSERT_EQ(result->rows.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const DiffRow& row = result->rows[r];
        ASSERT_EQ(row.row_number, r + 2);
        const std::string name = rows[r]["Name"];
        // The two rows of record 3 name one record: neither is sent.
        const RowStatus expected = !rows[r].contains("Id") ? RowStatus::New
                                   : rows[r]["Id"] == record_id(1234) || rows[r]["Id"] == record_id(3)
                                       ? RowStatus::Error
                                   : name == "Changed" ? RowStatus::Modified
                                                       : RowStatus::Unchanged;
        ASSERT_EQ(row.status, expected) << "row " << row.row_number;
    }
    EXPECT_EQ(result->rows.back().error,
              "Row 6 names the same record, so none of these rows is sent: keep one row per record");
    EXPECT_EQ(result->rows[4].error, "Row " + std::to_string(rows.size() + 1) +
                                         " names the same record, so none of these rows is sent: keep one "
                                         "row per record");
    EXPECT_EQ(result->new_count, 8u);
    EXPECT_EQ(result->error_count, 3u);
    EXPECT_EQ(result->modified_count, 5u);

    // Handing the file over gives the same review.
    ImportedFile handed = file;
    auto owned = diff_against_salesforce(env_, db_, id_, "Account", std::move(handed));
    ASSERT_TRUE(owned.ok()) << owned.error().message;
    EXPECT_EQ(write_diff_result(*owned), write_diff_result(*result));

    // Writing the rows as they are compared gives the same text as writing the whole review.
    auto written = write_diff_against_salesforce(env_, db_, id_, "Account", *rows_of_imported_file(file));
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(*written, write_diff_result(*result));
}

TEST_F(DiffEngineTest, QuotesAndBackslashesInIdsStayInsideTheirLiterals) {
    const std::string odd = "x' OR Name != '\\";
    auto result = diff(file_of({"Id", "Name"}, {{{"Id", odd}, {"Name", "A"}}}));
    ASSERT_TRUE(result.ok()) << result.error().message;
    auto requests = org_.requests();
    std::string soql;
    for (const auto& request : requests)
        if (request.path == "/services/data/v62.0/query") soql = request.params.at("q");
    EXPECT_EQ(soql, R"(SELECT Id, Name FROM Account WHERE Id IN ('x\' OR Name != \'\\'))");
    EXPECT_EQ(table_.queries().at(0).ids, std::vector<std::string>{odd});
    EXPECT_EQ(result->rows[0].status, RowStatus::Error);
}

TEST_F(DiffEngineTest, TheIdColumnIsFoundInAnyCaseAndItsAbsenceIsSaid) {
    auto upper = diff(file_of({"ID", "Name", "id"}, {{{"ID", kAcme}, {"Name", "Acme Ltd"}, {"id", "zzz"}}}));
    ASSERT_TRUE(upper.ok()) << upper.error().message;
    EXPECT_EQ(upper->compared_fields, std::vector<std::string>{"Name"});
    EXPECT_EQ(upper->skipped_fields, std::vector<std::string>{"id"});
    EXPECT_EQ(upper->rows[0].status, RowStatus::Modified);
    EXPECT_EQ(upper->rows[0].id, kAcme);
    EXPECT_EQ(table_.queries().at(0).ids, std::vector<std::string>{kAcme});

    const std::string no_id = "The file has no Id column, so this row will be created as a new record";
    auto none = diff(file_of({"Name", "Region__c", "[Quorvel] Task"},
                             {{{"Name", "One"}, {"Region__c", "EU"}}, {{"[Quorvel] Task", "Call"}}}));
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_EQ(table_.queries().size(), 1u) << "no query without ids";
    EXPECT_EQ(none->new_count, 1u);
    EXPECT_EQ(none->warning_count, 1u);
    EXPECT_EQ(none->rows[0].warnings, std::vector<std::string>{no_id});
    EXPECT_EQ(none->rows[0].new_values, json({{"Name", "One"}, {"Region__c", "EU"}}));
    // A row with only an action has no record to create, and so nothing to attach the action to.
    EXPECT_EQ(none->rows[1].status, RowStatus::Error);
    EXPECT_EQ(none->rows[1].error, kNothingToCreate);
    EXPECT_EQ(none->action_count, 0u);

    // With an id column, a row without an id is new without that warning, and no query is sent; a
    // number where the Id goes names no record, as its text in a CSV file would not, and is no new one.
    auto blank =
        diff(file_of({"Id", "Name"}, {{{"Id", ""}, {"Name", "Two"}}, {{"Id", 7}, {"Name", "Three"}}}));
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(table_.queries().size(), 1u);
    EXPECT_EQ(blank->new_count, 1u);
    EXPECT_EQ(blank->rows[0].warnings, std::vector<std::string>{"Region is required for a new record"});
    EXPECT_EQ(blank->rows[1].status, RowStatus::Error);
    EXPECT_EQ(blank->rows[1].error.value_or(""), "Record not found in Salesforce");
}

TEST_F(DiffEngineTest, UpdatesCarryOnlyUpdateableFieldsAndCreatesOnlyCreateableOnes) {
    const std::string twin = "001000000000005AAA";
    table_.put({{"Id", twin}, {"Name", "Acme"}, {"ExternalKey__c", "K1"}, {"Score__c", 5}});
    auto result =
        diff(file_of({"Id", "Name", "ExternalKey__c", "Score__c"},
                     {{{"Id", kAcme}, {"Name", "Acme Ltd"}, {"ExternalKey__c", "K2"}, {"Score__c", 6}},
                      {{"Id", twin}, {"Name", "Acme"}, {"ExternalKey__c", "K2"}, {"Score__c", 5}},
                      {{"Name", "New Co"}, {"ExternalKey__c", "K9"}, {"Score__c", 9}}}));
    ASSERT_TRUE(result.ok()) << result.error().message;
    const std::string key_warning = "External Key cannot be updated, so this change is left out";
    const auto& modified = result->rows[0];
    EXPECT_EQ(modified.status, RowStatus::Modified);
    ASSERT_EQ(modified.changes.size(), 2u);
    EXPECT_EQ(modified.changes[0].field, "Name");
    EXPECT_EQ(modified.changes[1].field, "Score__c");
    EXPECT_EQ(modified.warnings, std::vector<std::string>{key_warning});

    const auto& held_back = result->rows[1];
    EXPECT_EQ(held_back.status, RowStatus::Unchanged);
    EXPECT_TRUE(held_back.changes.empty());
    EXPECT_EQ(held_back.warnings, std::vector<std::string>{key_warning});

    const auto& created = result->rows[2];
    EXPECT_EQ(created.status, RowStatus::New);
    EXPECT_EQ(created.new_values, json({{"ExternalKey__c", "K9"}, {"Name", "New Co"}}));
    EXPECT_EQ(created.warnings,
              (std::vector<std::string>{"Score cannot be set on a new record, so this value is left out",
                                        "Region is required for a new record"}));
    EXPECT_EQ(result->warning_count, 3u);
    EXPECT_EQ(result->modified_count, 1u);
    EXPECT_EQ(result->unchanged_count, 1u);
}

TEST_F(DiffEngineTest, NewRowsTakeNormalisedValuesAndNameMissingRequiredFieldsByLabel) {
    auto result =
        diff(file_of({"Id", "AnnualRevenue", "Industry", "Active__c", "Name", "[Quorvel] Feed Post"},
                     {{{"AnnualRevenue", "2500"}, {"Industry", "Retail"}, {"Active__c", "1"}, {"Name", ""}},
                      {{"[Quorvel] Feed Post", true}},
                      {{"Name", "Full"}, {"[Quorvel] Feed Post", 12}}}));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(table_.queries().empty());
    const auto& partial = result->rows[0];
    EXPECT_EQ(partial.status, RowStatus::New);
    EXPECT_FALSE(partial.id);
    EXPECT_EQ(partial.new_values,
              json({{"Active__c", true}, {"AnnualRevenue", 2500.0}, {"Industry", "Retail"}}));
    EXPECT_EQ(partial.warnings,
              (std::vector<std::string>{
                  "'Retail' is not a valid option for Industry. Allowed: Finance, Technology",
                  "Account Name is required for a new record", "Region is required for a new record"}));
    // Without a record to create, the row's action has nowhere to go either.
    const auto& action_only = result->rows[1];
    EXPECT_EQ(action_only.status, RowStatus::Error);
    EXPECT_EQ(action_only.error, kNothingToCreate);
    EXPECT_TRUE(action_only.action_values.empty());
    EXPECT_EQ(result->rows[2].action_values.at("[Quorvel] Feed Post"), "12");
    EXPECT_EQ(result->rows[2].label, "Full");
    EXPECT_EQ(result->new_count, 2u);
    EXPECT_EQ(result->error_count, 1u);
    EXPECT_EQ(result->action_count, 1u);
    EXPECT_EQ(result->warning_count, 2u);
}

TEST_F(DiffEngineTest, BlankRowsAreNoRecordsAndNewRowsWithNothingToSetAreErrors) {
    // clang-format off
    const std::vector<json> rows = {
        {{"Id", ""}, {"Name", ""}, {"Score__c", nullptr}},         // row 2: blank
        {{"Name", "Kept"}},                                        // row 3: new
        json::object(),                                            // row 4: blank
        {{"Id", ""}, {"Name", ""}, {"Score__c", 7}},               // row 5: only a field new records cannot take
        {{"Id", ""}, {"Formula__c", "x"}},                         // row 6: only a column that is never compared
        {{"Id", kAcme}, {"Name", "Acme"}, {"Score__c", 5}},         // row 7: unchanged
    };
    // clang-format on
    auto result = diff(file_of({"Id", "Name", "Score__c", "Formula__c"}, rows));
    ASSERT_TRUE(result.ok()) << result.error().message;
    std::vector<std::pair<std::uint64_t, RowStatus>> seen;
    for (const auto& row : result->rows)
        seen.emplace_back(row.row_number, row.status);
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<std::uint64_t, RowStatus>>{
            {3, RowStatus::New}, {5, RowStatus::Error}, {6, RowStatus::Error}, {7, RowStatus::Unchanged}}));
    EXPECT_EQ(result->rows[1].error, kNothingToCreate);
    EXPECT_EQ(result->rows[2].error, kNothingToCreate);
    EXPECT_EQ(result->total_rows, 4u);
    EXPECT_EQ(result->new_count, 1u);
    EXPECT_EQ(result->error_count, 2u);
    EXPECT_EQ(result->unchanged_count, 1u);
}

TEST_F(DiffEngineTest, ValuesLongerThanTheFieldTakesAreRowErrorsCountedInUtf16Units) {
    // Region__c takes at most 10 characters, Name 255; Notes__c (a textarea here) gives no length.
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: one code point, two UTF-16 code units
    std::string five_emoji, six_emoji, ten_accents;
    for (int i = 0; i < 5; ++i)
        five_emoji += emoji;
    six_emoji = five_emoji + emoji;
    for (int i = 0; i < 10; ++i)
        ten_accents += "\xC3\xA9";  // é: two bytes, one code unit
    struct Case {
        std::string what, column;
        json cell;
        std::string error;  // empty: the value fits and the row goes on as a change
    };
    const std::vector<Case> cases = {
        {"over", "Region__c", "ABCDEFGHIJK", "Region__c: 11 characters, the field takes at most 10"},
        {"exactly at", "Region__c", "ABCDEFGHIJ", ""},
        {"under", "Region__c", "ABC", ""},
        {"a number's text", "Region__c", 12345678901, "Region__c: 11 characters, the field takes at most 10"},
        {"far over", "Name", std::string(200000, 'x'),
         "Name: 200000 characters, the field takes at most 255"},
        {"a type without length", "Notes__c", std::string(40000, 'n'), ""},
        {"two-byte characters at the limit", "Region__c", ten_accents, ""},
        {"characters past U+FFFF at the limit", "Region__c", five_emoji, ""},
        {"characters past U+FFFF over it", "Region__c", six_emoji,
         "Region__c: 12 characters, the field takes at most 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> columns = {"Id", "Name", "Region__c", "[Quorvel] Note"};
        if (c.column == "Notes__c") columns.push_back(c.column);
        json existing_cells = {{"Id", kAcme}, {"Name", "Acme"}, {"Region__c", "EU"}, {"[Quorvel] Note", "n"}};
        json new_cells = {{"Name", "New Co"}, {"Region__c", "EU"}};
        existing_cells[c.column] = c.cell;
        new_cells[c.column] = c.cell;
        auto result = diff(file_of(columns, {existing_cells, new_cells}));
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_EQ(result->rows.size(), 2u);
        const DiffRow& existing = result->rows[0];
        const DiffRow& fresh = result->rows[1];
        if (c.error.empty()) {
            EXPECT_EQ(existing.status, RowStatus::Modified);
            ASSERT_EQ(existing.changes.size(), 1u);
            EXPECT_EQ(existing.changes[0].new_value, c.cell);
            EXPECT_EQ(fresh.status, RowStatus::New);
            EXPECT_EQ(fresh.new_values.at(c.column), c.cell);
            EXPECT_EQ(result->error_count, 0u);
            continue;
        }
        for (const DiffRow* row : {&existing, &fresh}) {
            EXPECT_EQ(row->status, RowStatus::Error);
            EXPECT_EQ(row->error, c.error);
            // Nothing of the row is sent: no change, no value to create, no activity.
            EXPECT_TRUE(row->changes.empty());
            EXPECT_TRUE(row->new_values.empty());
            EXPECT_TRUE(row->action_values.empty());
        }
        EXPECT_EQ(existing.id, kAcme);
        EXPECT_EQ(result->error_count, 2u);
        EXPECT_EQ(result->modified_count + result->new_count, 0u);
    }

    // Every field that is too long is named, in column order.
    auto both =
        diff(file_of({"Id", "Name", "Region__c"},
                     {{{"Id", kAcme}, {"Name", std::string(256, 'a')}, {"Region__c", "ABCDEFGHIJK"}}}));
    ASSERT_TRUE(both.ok()) << both.error().message;
    EXPECT_EQ(both->rows[0].error,
              "Name: 256 characters, the field takes at most 255; "
              "Region__c: 11 characters, the field takes at most 10");
    // A value Salesforce already holds is not sent, so it is never measured.
    table_.put({{"Id", kAcme}, {"Name", "Acme"}, {"Region__c", "ABCDEFGHIJKLMNOP"}});
    auto kept = diff(file_of({"Id", "Name", "Region__c"},
                             {{{"Id", kAcme}, {"Name", "Acme Ltd"}, {"Region__c", "ABCDEFGHIJKLMNOP"}}}));
    ASSERT_TRUE(kept.ok()) << kept.error().message;
    EXPECT_EQ(kept->rows[0].status, RowStatus::Modified);
    ASSERT_EQ(kept->rows[0].changes.size(), 1u);
    EXPECT_EQ(kept->rows[0].changes[0].field, "Name");
}

TEST_F(DiffEngineTest, FailuresStopTheReviewUnchanged) {
    auto bad = diff_against_salesforce(env_, db_, id_, "Account WHERE", file_of({"Id"}, {}), nullptr);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), make_app_error("VALIDATION_ERROR", "Invalid object name: Account WHERE"));
    EXPECT_TRUE(org_.requests().empty());

    auto missing =
        diff_against_salesforce(env_, db_, id_, "Nope__c", file_of({"Id"}, {{{"Id", kAcme}}}), nullptr);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, "API_ERROR");
    EXPECT_EQ(missing.error().message.rfind("Describe failed: ", 0), 0u) << missing.error().message;
    EXPECT_TRUE(table_.queries().empty());

    std::vector<json> rows;
    for (size_t i = 0; i < 9 * kDiffIdBatchSize; ++i)
        rows.push_back({{"Id", record_id(i)}});
    org_.script("GET", "/services/data/v62.0/query", 2, {400, R"([{"errorCode":"MALFORMED_QUERY"}])"});
    auto failed = diff(file_of({"Id"}, rows));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), make_app_error("API_ERROR", "SOQL failed (400 Bad Request): MALFORMED_QUERY"));
    // The failing answer is the second to arrive, so it is one of the first window of queries, and no
    // query starts more than a window past it.
    EXPECT_LT(org_.count("GET", "/services/data/v62.0/query"), 2 * kDiffBatchesInFlight)
        << "queries went on after the failing one";
}

TEST(DiffEngineDemoTest, NewModifiedUnchangedAndErrorRowsOnTheDemoOrg) {
    testing::TempDir dir;
    auto conn = open_app_database(dir.path());
    ASSERT_TRUE(conn.ok());
    DbHandle db(std::move(conn).value());
    testing::add_sample_data_row(db);
    auto file = file_of({"Id", "Name", "AnnualRevenue", "Industry", "[Quorvel] Note"},
                        {{{"Id", "001DEMOACC000002"},
                          {"Name", "Contoso Health"},
                          {"AnnualRevenue", "18500000"},
                          {"Industry", "Healthcare"}},
                         {{"Id", "001DEMOACC000001"},
                          {"Name", "Northwind Traders"},
                          {"AnnualRevenue", 4500000},
                          {"Industry", "Retail"},
                          {"[Quorvel] Note", "Raised after the call"}},
                         {{"Name", "Brand New Ltd"}, {"Industry", "Mining"}},
                         {{"Id", "001DEMOACC999999"}, {"Name", "Nobody"}},
                         {{"Name", std::string(256, 'N')}}});
    auto result = diff_against_salesforce(db, "demo", "Account", file);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->rows.size(), 5u);
    EXPECT_EQ(result->object_name, "Account");
    EXPECT_EQ(result->connection_id, "demo");
    EXPECT_EQ(result->rows[0].status, RowStatus::Unchanged);
    EXPECT_EQ(result->rows[1].status, RowStatus::Modified);
    ASSERT_EQ(result->rows[1].changes.size(), 1u);
    EXPECT_EQ(result->rows[1].changes[0].field, "AnnualRevenue");
    EXPECT_EQ(result->rows[1].changes[0].old_value, 4200000.0);
    EXPECT_EQ(result->rows[1].changes[0].new_value, 4500000);
    EXPECT_EQ(result->rows[1].action_values.at("[Quorvel] Note"), "Raised after the call");
    EXPECT_EQ(result->rows[2].status, RowStatus::New);
    EXPECT_EQ(result->rows[2].new_values, json({{"Industry", "Mining"}, {"Name", "Brand New Ltd"}}));
    ASSERT_EQ(result->rows[2].warnings.size(), 1u);
    EXPECT_EQ(result->rows[2].warnings[0].rfind("'Mining' is not a valid option for Industry. Allowed: ", 0),
              0u);
    EXPECT_EQ(result->rows[3].status, RowStatus::Error);
    EXPECT_EQ(result->rows[3].error, "Record not found in Salesforce");
    // The demo org's describe gives the lengths a real org does.
    EXPECT_EQ(result->rows[4].status, RowStatus::Error);
    EXPECT_EQ(result->rows[4].error, "Name: 256 characters, the field takes at most 255");
    EXPECT_EQ(result->new_count, 1u);
    EXPECT_EQ(result->modified_count, 1u);
    EXPECT_EQ(result->unchanged_count, 1u);
    EXPECT_EQ(result->error_count, 2u);
    EXPECT_EQ(result->warning_count, 1u);
    EXPECT_EQ(result->action_count, 1u);
}

// A file without the export's metadata types no column: a date typed in a date field is read in the
// user's date format all the same, so the review shows the date the push sends.
TEST(DiffEngineDemoTest, DatesTypedInAnUntypedFileAreReviewedAsTheDatesSent) {
    testing::TempDir dir;
    auto conn = open_app_database(dir.path());
    ASSERT_TRUE(conn.ok());
    DbHandle db(std::move(conn).value());
    testing::add_sample_data_row(db);
    const auto csv = dir.path() / "deals.csv";
    for (const auto& [locale, typed] :
         {std::pair{DateLocale::International, "31/12/2026"}, std::pair{DateLocale::Us, "12/31/2026"},
          std::pair{DateLocale::Iso, "2026-12-31"}}) {
        {
            std::FILE* out = std::fopen(csv.c_str(), "w");
            ASSERT_NE(out, nullptr);
            std::fprintf(out, "Id,Name,CloseDate\n006DEMOOPP000001,Northwind - Q3 Expansion,%s\n", typed);
            std::fclose(out);
        }
        auto rows = read_diff_rows(csv.string(), locale);
        ASSERT_TRUE(rows.ok()) << rows.error().message;
        auto result = diff_against_salesforce(default_salesforce_env(), db, "demo", "Opportunity", **rows);
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_EQ(result->rows.size(), 1u);
        const DiffRow& row = result->rows[0];
        ASSERT_EQ(row.status, RowStatus::Modified) << typed;
        ASSERT_EQ(row.changes.size(), 1u);
        EXPECT_EQ(row.changes[0].field, "CloseDate");
        EXPECT_EQ(row.changes[0].new_value, "2026-12-31") << typed;
    }
}

TEST(RowLabelTest, TheFirstNonBlankTextOfTheLabelMembers) {
    EXPECT_EQ(row_label(json({{"Name", " Acme "}, {"Subject", "S"}})), " Acme ");
    EXPECT_EQ(row_label(json({{"Name", "\u00a0 \t"}, {"Subject", "Call"}})), "Call");
    EXPECT_EQ(row_label(json({{"Name", 5}, {"CaseNumber", "00001"}, {"Title", "T"}})), "00001");
    EXPECT_EQ(row_label(json({{"Title", "CEO"}})), "CEO");
    EXPECT_EQ(row_label(json({{"Name", nullptr}, {"Other", "x"}})), std::nullopt);
    EXPECT_EQ(row_label(json::array()), std::nullopt);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(IdBatchQueriesTest, HoldFiveHundredIdsUnlessTheQueryWouldBeTooLongToSend) {
    std::vector<std::string> ids;
    for (int i = 0; i < 1201; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "001%012dAAA", i);
        ids.push_back(id);
    }
    auto count_ids = [](const std::string& query) {
        return std::count(query.begin(), query.end(), '\'') / 2;
    };

    auto short_select = id_batch_queries("Id, Name", "Account", ids);
    ASSERT_EQ(short_select.size(), 3u);
    EXPECT_EQ(count_ids(short_select[0]), 500);
    EXPECT_EQ(count_ids(short_select[2]), 201);
    EXPECT_EQ(short_select[2].rfind("SELECT Id, Name FROM Account WHERE Id IN ('001000000001000AAA', ", 0),
              0u);

    // An export with many columns: every query still fits in a request address, and no id is lost.
    std::string select = "Id";
    for (int i = 0; i < 120; ++i)
        select += ", Custom_Field_Number_" + std::to_string(i) + "__c";
    auto wide = id_batch_queries(select, "Account", ids);
    ASSERT_FALSE(wide.empty());
    EXPECT_LT(count_ids(wide[0]), 500);
    long total = 0;
    for (const auto& query : wide) {
        std::size_t encoded = 0;
        for (unsigned char c : query)
            encoded += std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '~' ? 1 : 3;
        EXPECT_LE(encoded, kDiffQueryMaxEncodedBytes);
        total += count_ids(query);
    }
    EXPECT_EQ(total, 1201);
}

}  // namespace
}  // namespace quorvel
