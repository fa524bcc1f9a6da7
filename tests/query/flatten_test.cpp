// Flattening query records into rows and choosing their columns.
#include "query/flatten.h"
#include "query/execute_query.h"
#include "query/query_rows.h"
#include "salesforce/soql_pages.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

RecordJson parse(const char* text) {
    return RecordJson::parse(text);
}

TEST(FlattenRecordTest, ParentsBecomeDottedNamesAndEverythingElseIsCopiedWhole) {
    struct Case {
        const char* name;
        const char* record;
        const char* flat;
    };
    // clang-format off
    const Case cases[] = {
        {"parent record", R"({"attributes": {"type": "Account"}, "Id": "001A", "Owner": {"attributes": {"type": "User"}, "Name": "Ann"}})", R"({"Id": "001A", "Owner.Name": "Ann"})"},
        {"grandparent", R"({"Account": {"attributes": {}, "Owner": {"attributes": {}, "Name": "Bo"}}})", R"({"Account.Owner.Name": "Bo"})"},
        {"parent of only attributes adds nothing", R"({"Id": "1", "Owner": {"attributes": {"type": "User"}}})", R"({"Id": "1"})"},
        {"empty lookup", R"({"Id": "1", "Owner": null})", R"({"Id": "1", "Owner": null})"},
        {"child sub-query", R"({"Contacts": {"totalSize": 1, "done": true, "records": [{"attributes": {"type": "Contact"}, "Id": "003"}]}})", R"({"Contacts.done": true, "Contacts.records": [{"attributes": {"type": "Contact"}, "Id": "003"}],
             "Contacts.totalSize": 1})"},
        {"child sub-query without children", R"({"Contacts": null})", R"({"Contacts": null})"},
        {"values keep their kind", R"({"A": 1.5, "B": false, "C": [1, {"x": 1}], "D": 7})", R"({"A": 1.5, "B": false, "C": [1, {"x": 1}], "D": 7})"},
        {"a record that is not an object", R"([1, 2])", R"({})"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(flatten_query_record(parse(c.record)), parse(c.flat)) << c.name;
}

TEST(FlattenRecordTest, PrefixNamesEveryMemberAndLaterValuesReplaceEarlierOnes) {
    RecordJson out = parse(R"({"Owner.Name": "old", "Other": 1})");
    flatten_record("Owner", parse(R"({"attributes": {}, "Name": "new", "Manager": {"Name": "M"}})"), out);
    EXPECT_EQ(out, parse(R"({"Other": 1, "Owner.Manager.Name": "M", "Owner.Name": "new"})"));
}

std::vector<RecordJson> records(std::initializer_list<const char*> texts) {
    std::vector<RecordJson> out;
    for (const char* t : texts)
        out.push_back(parse(t));
    return out;
}

TEST(QueryResultTest, ColumnsAreTheSortedUnionUnlessTheCallerNamesThem) {
    SoqlResult soql{records({R"({"attributes": {}, "Id": "1", "Owner": null})",
                             R"({"Id": "2", "Owner": {"attributes": {}, "Name": "Ann"}, "AccountId": "a",
                                 "Account": {"Name": "Acme"}, "name": "x"})"}),
                    10};
    QueryResult sorted = build_query_result(soql, std::nullopt);
    EXPECT_EQ(sorted.columns,
              (std::vector<std::string>{"Account.Name", "AccountId", "Id", "Owner", "Owner.Name", "name"}));
    EXPECT_EQ(sorted.total_size, 10u);
    EXPECT_EQ(sorted.fetched_count, 2u);
    EXPECT_EQ(sorted.records[0], parse(R"({"Account.Name": null, "AccountId": null, "Id": "1", "Owner": null,
                                           "Owner.Name": null, "name": null})"));
    EXPECT_EQ(build_query_result(soql, std::vector<std::string>{}).columns, sorted.columns);

    QueryResult named = build_query_result(soql, std::vector<std::string>{"Name", "Id", "Name"});
    EXPECT_EQ(named.columns, (std::vector<std::string>{"Name", "Id", "Name"}));
    EXPECT_EQ(named.records[0], parse(R"({"Id": "1", "Name": null, "Owner": null})"));
    EXPECT_EQ(
        query_result_to_json(named).dump(),
        R"({"total_size":10,"fetched_count":2,"records":[{"Id":"1","Name":null,"Owner":null},)"
        R"({"Account.Name":"Acme","AccountId":"a","Id":"2","Name":null,"Owner.Name":"Ann","name":"x"}],)"
        R"("columns":["Name","Id","Name"]})");
}

TEST(QueryResultTest, ChildSubQueryColumnsAndAnEmptyAnswer) {
    SoqlResult soql{records({R"({"Id": "1", "Contacts": {"totalSize": 0, "done": true, "records": []}})"}),
                    1};
    EXPECT_EQ(build_query_result(soql, std::nullopt).columns,
              (std::vector<std::string>{"Contacts.done", "Contacts.records", "Contacts.totalSize", "Id"}));

    QueryResult empty = build_query_result(SoqlResult{{}, 0}, std::nullopt);
    EXPECT_EQ(query_result_to_json(empty).dump(),
              R"({"total_size":0,"fetched_count":0,"records":[],"columns":[]})");
    EXPECT_EQ(build_query_result(SoqlResult{{}, 0}, std::vector<std::string>{"Id"}).columns,
              std::vector<std::string>{"Id"});
}

// The compact rows must give the generic form's text whatever the records bring: members in another
// order from one record to the next, a parent that is null in one record and an object in another,
// members that come and go, a repeated member; and whatever total size the org states, which sizes the
// rows' memory up front (a large one also has it mapped ahead of the fill).
TEST(QueryRowsTest, RecordsOfChangingShapeGiveTheTextOfTheGenericForm) {
    const std::string page = R"([
        {"attributes": {"type": "Account"}, "Id": "1", "Name": "a", "Owner": {"Name": "Ann", "Id": "u1"}},
        {"Name": "b", "Id": "2", "Owner": {"Id": "u2", "Name": "Bob"}},
        {"Id": "3", "Owner": null, "Rating": 4},
        {"Rating": 5, "Extra": true, "Id": "4", "Name": "d", "Name": "dd"},
        7,
        {"Id": "6", "Owner": {"Manager": {"Name": "Cy"}}, "Name": "f"}])";
    simdjson::dom::parser parser;
    simdjson::dom::array records = parser.parse(page).get_array().value();
    SoqlResult soql;
    soql.total_size = 6;
    for (simdjson::dom::element record : records)
        soql.records.push_back(to_record_json(record));
    for (std::uint64_t stated : {std::uint64_t{6}, std::uint64_t{250'000}}) {
        soql.total_size = stated;
        for (const auto& columns : {std::optional<std::vector<std::string>>{},
                                    std::optional<std::vector<std::string>>{{"Name", "Missing", "Id"}}}) {
            QueryRows rows;
            rows.add_page(records, stated);
            EXPECT_EQ(write_query_reply(rows, stated, columns),
                      query_result_to_json(build_query_result(soql, columns)).dump())
                << stated;
        }
    }
}

// The reply is read by the page: names, texts, lists and requested columns with characters above
// U+00FF are written as escapes, and the value is the one the generic form gives.
TEST(QueryRowsTest, TheReplyEscapesCharactersAboveLatin1AndKeepsItsValue) {
    const std::string page = R"([
        {"attributes": {"type": "Account"}, "Id": "1", "Name": "Łódź", "BillingCity": "São Paulo",
         "Owner": {"Name": "株式会社 東京テック"}, "Tags__c": ["Ørsted", "東", {"ü": "😀"}]},
        {"Id": "2", "Name": "Ørsted", "Straße__c": "Kraków"}])";
    simdjson::dom::parser parser;
    simdjson::dom::array records = parser.parse(page).get_array().value();
    SoqlResult soql;
    soql.total_size = 2;
    for (simdjson::dom::element record : records)
        soql.records.push_back(to_record_json(record));
    for (const auto& columns : {std::optional<std::vector<std::string>>{},
                                std::optional<std::vector<std::string>>{{"Name", "Città", "Id"}}}) {
        QueryRows rows;
        rows.add_page(records, soql.total_size);
        const std::string reply = write_query_reply(rows, soql.total_size, columns);
        EXPECT_EQ(nlohmann::json::parse(reply),
                  nlohmann::json::parse(query_result_to_json(build_query_result(soql, columns)).dump()));
        for (unsigned char b : reply)
            ASSERT_LT(b, 0xC4) << reply;
        EXPECT_NE(reply.find(R"("Name":"\u0141ód\u017a")"), std::string::npos) << reply;
        EXPECT_NE(reply.find(R"("BillingCity":"São Paulo")"), std::string::npos) << reply;
    }
}

}  // namespace
}  // namespace quorvel
