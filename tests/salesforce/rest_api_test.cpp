// SOQL paging and encoding, describe reading and writing, the object list, and composite writes in
// chunks, against the fake org.
#include "salesforce/rest_api.h"
#include "fixture.h"
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::testing {
namespace {

using RestApiTest = SalesforceTest;

std::vector<nlohmann::json> accounts(size_t n) {
    std::vector<nlohmann::json> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({{"attributes", {{"type", "Account"}}}, {"Id", "001" + std::to_string(i)}});
    return out;
}

std::string page(uint64_t total, bool done, std::optional<std::string> next, nlohmann::json records) {
    nlohmann::json body = {{"totalSize", total}, {"done", done}, {"records", std::move(records)}};
    if (next) body["nextRecordsUrl"] = *next;
    return body.dump();
}

TEST_F(RestApiTest, QueryFollowsEveryPageInOrder) {
    connect();
    org_.set_query_records(accounts(5), 2);
    auto result = run_soql(env_, db_, id_, "SELECT Id FROM Account");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->total_size, 5u);
    ASSERT_EQ(result->records.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(result->records[i]["Id"], "001" + std::to_string(i));
    EXPECT_EQ(org_.requests().size(), 3u);
}

TEST_F(RestApiTest, QueryTextIsFormEncodedInTheUrl) {
    connect();
    org_.set_query_records({});
    ASSERT_TRUE(run_soql(env_, db_, id_, "SELECT Id FROM Account WHERE Name = 'A&B, caf\xC3\xA9!'").ok());
    EXPECT_EQ(
        org_.requests().back().target,
        "/services/data/v62.0/query?q=SELECT+Id+FROM+Account+WHERE+Name+%3D+%27A%26B%2C+caf%C3%A9%21%27");
}

TEST_F(RestApiTest, PagingStopsOnDoneOrMissingLocatorAndKeepsTheFirstTotal) {
    connect();
    const std::string next = "/services/data/v62.0/query/page-1";
    org_.set_query_pages({page(1, true, next, accounts(1))});
    ASSERT_TRUE(run_soql(env_, db_, id_, "q").ok());
    EXPECT_EQ(org_.requests().size(), 1u);

    org_.set_query_pages({page(1, false, std::nullopt, accounts(1))});
    ASSERT_TRUE(run_soql(env_, db_, id_, "q").ok());
    EXPECT_EQ(org_.requests().size(), 2u);

    org_.set_query_pages({page(5000, false, next, accounts(2)),
                          page(4990, false, "/services/data/v62.0/query/page-2", accounts(3)),
                          page(0, true, std::nullopt, accounts(1))});
    auto three = run_soql(env_, db_, id_, "q");
    ASSERT_TRUE(three.ok()) << three.error().message;
    EXPECT_EQ(three->total_size, 5000u);
    EXPECT_EQ(three->records.size(), 6u);
}

TEST_F(RestApiTest, NextPageJoinsTheInstanceWithOneSlash) {
    add_connection(id_, org_.instance_url() + "///");
    org_.accept_access_token("t");
    ASSERT_TRUE(store_token_bundle(env_, id_, {"t", std::nullopt, now_ + 3600}).ok());
    org_.set_query_records(accounts(3), 2);
    ASSERT_TRUE(run_soql(env_, db_, id_, "q").ok());
    EXPECT_EQ(org_.requests().back().target, "/services/data/v62.0/query/01gFAKE-2");
}

// The next page is asked for while the one before is read: a 401 it meets still refreshes and resends,
// and the pages keep their order.
TEST_F(RestApiTest, PageAskedForAheadIsRefreshedOnceRefused) {
    connect();
    const std::string second = "/services/data/v62.0/query/page-1";
    org_.set_query_pages({page(6, false, second, accounts(2)),
                          page(6, false, "/services/data/v62.0/query/page-2", accounts(2)),
                          page(6, true, std::nullopt, accounts(2))});
    org_.script("GET", second, 1, FakeReply{401, "[]", "application/json", {}});
    auto result = run_soql(env_, db_, id_, "q");
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->records.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(result->records[i]["Id"], "001" + std::to_string(i % 2));
    EXPECT_EQ(org_.count("GET", second), 2u);
    EXPECT_EQ(org_.requests().back().bearer_token(), org_.last_issued_access_token());
}

// Each next page is asked for while the one before it is read: a late page that fails ends the query
// with its own failure and nothing past it is asked for; one that simdjson cannot read (an integer
// beyond 64 bits) is read the slow way; and the pages keep their order.
TEST_F(RestApiTest, ALatePageReadAheadFailsOrIsReadAgainInItsPlace) {
    connect();
    const auto locator = [](size_t n) { return "/services/data/v62.0/query/page-" + std::to_string(n); };
    struct Case {
        const char* name;
        std::optional<FakeReply> fourth;  // the reply for the fourth page, else the page itself
        std::string fourth_page;
        std::optional<std::string> failure;
    };
    const std::string fourth = page(12, false, locator(4), accounts(2));
    std::string with_huge = fourth;
    with_huge.insert(with_huge.find("\"Id\""), "\"Amount\":123456789012345678901234567890,");
    const Case cases[] = {
        {"the org fails the fourth page",
         FakeReply{500,
                   R"([{"errorCode":"UNKNOWN_EXCEPTION"})"
                   R"(,"message":"try later"}])",
                   "application/json",
                   {}},
         fourth, "SOQL failed (500 Internal Server Error): Salesforce had an internal error"},
        {"the fourth page holds a huge integer", std::nullopt, with_huge, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pages;
        for (size_t n = 0; n < 6; ++n)
            pages.push_back(n == 3 ? c.fourth_page
                                   : page(12, n == 5, n == 5 ? std::nullopt : std::optional(locator(n + 1)),
                                          accounts(2)));
        org_.set_query_pages(pages);
        const size_t fifth_before = org_.count("GET", locator(4)),
                     fourth_before = org_.count("GET", locator(3));
        if (c.fourth) org_.script("GET", locator(3), fourth_before + 1, *c.fourth);
        auto result = run_soql(env_, db_, id_, "q");
        // The fourth page is asked for once: a failure is not tried again, a slow read needs no new fetch.
        EXPECT_EQ(org_.count("GET", locator(3)), fourth_before + 1) << c.name;
        if (c.failure) {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error().message, *c.failure) << c.name;
            EXPECT_EQ(org_.count("GET", locator(4)), fifth_before) << c.name;
            continue;
        }
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
        ASSERT_EQ(result->records.size(), 12u) << c.name;
        for (size_t i = 0; i < 12; ++i)
            EXPECT_EQ(result->records[i]["Id"], "001" + std::to_string(i % 2)) << c.name;
        EXPECT_TRUE(result->records[6]["Amount"].is_number_float()) << result->records[6].dump();
    }
}

TEST_F(RestApiTest, LocatorOutsideTheQueryApiIsRefusedWithoutARequest) {
    connect();
    for (const char* next : {"https://evil.example.com/x", "//evil.example.com/services/data/", "/other"}) {
        size_t before = org_.requests().size();
        org_.set_query_pages({page(2, false, std::string(next), accounts(1))});
        auto result = run_soql(env_, db_, id_, "q");
        ASSERT_FALSE(result.ok()) << next;
        EXPECT_EQ(result.error().code, "VALIDATION_ERROR");
        EXPECT_EQ(org_.requests().size(), before + 1) << next;
    }
}

TEST_F(RestApiTest, CountQueryAnswersTheTotalOnly) {
    connect();
    org_.set_query_pages({page(42, true, std::nullopt, nlohmann::json::array())});
    auto result = run_soql(env_, db_, id_, "SELECT COUNT() FROM Account");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->total_size, 42u);
    EXPECT_TRUE(result->records.empty());
}

TEST_F(RestApiTest, QueryFailuresCarryStatusOrParseText) {
    connect();
    const std::string error_list = R"([{"message":"unexpected token","errorCode":"MALFORMED_QUERY"}])";
    org_.script("GET", "/services/data/v62.0/query", 1, FakeReply{400, error_list, "application/json", {}});
    auto bad = run_soql(env_, db_, id_, "SELEC");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(
        bad.error(),
        make_app_error("API_ERROR", "SOQL failed (400 Bad Request): MALFORMED_QUERY: unexpected token"));

    for (const char* body : {R"({"totalSize":1,"done":true})", R"({"totalSize":-1,"done":true,"records":[]})",
                             R"({"totalSize":1,"done":true,"records":[]} x)"}) {
        org_.set_query_pages({body});
        auto result = run_soql(env_, db_, id_, "q");
        ASSERT_FALSE(result.ok()) << body;
        EXPECT_EQ(result.error().message.rfind("SOQL response parse failed: ", 0), 0u)
            << result.error().message;
    }
}

TEST_F(RestApiTest, FailedRepliesSayWhatSalesforceSaidAndLogTheWholeReply) {
    connect();
    std::vector<std::string> logged;
    env_.diagnostics = [&](std::string_view text) { logged.emplace_back(text); };
    const std::string maintenance =
        "<!DOCTYPE html><html><head><title>Down for maintenance</title></head><body>" +
        std::string(3000, 'x') + "</body></html>";
    struct Case {
        FakeReply reply;
        const char* soql;   // the query's message
        const char* write;  // a composite update's message
    };
    // clang-format off
    const Case cases[] = {
        {json_reply(400, nlohmann::json::array({{{"message", "No such column 'Bogus' on entity 'Account'."}, {"errorCode", "INVALID_FIELD"}, {"fields", {"Bogus"}}}})),
         "SOQL failed (400 Bad Request): INVALID_FIELD: No such column 'Bogus' on entity 'Account'.",
         "Composite update failed (400 Bad Request): INVALID_FIELD: No such column 'Bogus' on entity 'Account'."},
        {json_reply(403, nlohmann::json::array({{{"message", "TotalRequests Limit exceeded."}, {"errorCode", "REQUEST_LIMIT_EXCEEDED"}}, {{"errorCode", "OTHER"}}, {{"message", "and this"}}})),
         "SOQL failed (403 Forbidden): REQUEST_LIMIT_EXCEEDED: TotalRequests Limit exceeded.; OTHER; and this",
         "Composite update failed (403 Forbidden): REQUEST_LIMIT_EXCEEDED: TotalRequests Limit exceeded.; OTHER; and this"},
        {json_reply(400, {{"message", "one object alone"}, {"errorCode", "JSON_PARSER_ERROR"}}),
         "SOQL failed (400 Bad Request): JSON_PARSER_ERROR: one object alone",
         "Composite update failed (400 Bad Request): JSON_PARSER_ERROR: one object alone"},
        {FakeReply{503, maintenance, "text/html", {}},
         "SOQL failed (503 Service Unavailable): Salesforce is unavailable",
         // A server error to a write says nothing of what the org saved.
         "the answer was 503 Service Unavailable, which does not tell what Salesforce saved"},
        {FakeReply{500, "", "application/json", {}},
         "SOQL failed (500 Internal Server Error): Salesforce had an internal error",
         "the answer was 500 Internal Server Error, which does not tell what Salesforce saved"},
        {FakeReply{502, "[]", "application/json", {}},
         "SOQL failed (502 Bad Gateway): Salesforce could not be reached",
         "the answer was 502 Bad Gateway, which does not tell what Salesforce saved"},
        {FakeReply{500, "upstream timed out", "text/plain", {}},
         "SOQL failed (500 Internal Server Error): upstream timed out",
         "the answer was 500 Internal Server Error, which does not tell what Salesforce saved"},
    };
    // clang-format on
    size_t n = 0;
    for (const auto& c : cases) {
        ++n;
        logged.clear();
        org_.script("GET", kQueryPath, n, c.reply);
        auto query = run_soql(env_, db_, id_, "SELECT Bogus FROM Account");
        ASSERT_FALSE(query.ok()) << c.soql;
        EXPECT_EQ(query.error(), make_app_error("API_ERROR", c.soql));
        ASSERT_EQ(logged.size(), 1u) << c.soql;
        EXPECT_NE(logged[0].find(c.reply.body), std::string::npos)
            << "the whole reply is logged: " << logged[0];

        org_.script("PATCH", "/services/data/v62.0/composite/sobjects/", n, c.reply);
        auto written = composite_write(env_, db_, id_, "Account", {RecordJson{{"Id", "001A"}}}, true);
        ASSERT_FALSE(written.ok()) << c.write;
        EXPECT_EQ(*written.error, make_app_error("API_ERROR", c.write));
        ASSERT_EQ(logged.size(), 2u) << c.write;
        EXPECT_NE(logged[1].find(c.reply.body), std::string::npos);
    }

    // Operations whose prefix names no status give it in words.
    org_.script("GET", "/services/data/v62.0/sobjects/", 1, FakeReply{503, maintenance, "text/html", {}});
    auto listed = list_sobjects(env_, db_, id_);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message,
              "List objects failed: Salesforce is unavailable (503 Service Unavailable)");
}

TEST(DefaultSalesforceEnvTest, CarriesTheDiagnosticsWriterSetUpInstalled) {
    EXPECT_FALSE(default_salesforce_env().diagnostics);
    std::vector<std::string> logged;
    set_default_salesforce_diagnostics([&](std::string_view text) { logged.emplace_back(text); });
    SalesforceEnv env = default_salesforce_env();
    set_default_salesforce_diagnostics({});
    ASSERT_TRUE(env.diagnostics);
    env.diagnostics("whole reply");
    EXPECT_EQ(logged, (std::vector<std::string>{"whole reply"}));
    EXPECT_FALSE(default_salesforce_env().diagnostics);
}

TEST_F(RestApiTest, DemoInAnotherCaseIsAnOrdinaryConnection) {
    auto result = run_soql(env_, db_, "Demo", "SELECT Id FROM Account");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "DB_ERROR");
}

const char* kDescribe = R"({
  "name": "Account", "label": "Account", "queryable": true, "extra": {"x": 1},
  "fields": [
    {"name": "Industry", "label": "Industry", "type": "picklist", "filterable": true, "sortable": true,
     "nillable": true, "updateable": true, "relationshipName": null, "unknown": [1], "length": 255,
     "picklistValues": [{"value": "A"}, {"value": "B", "active": false, "label": "Bee"}, {"value": "C", "active": true}]},
    {"name": "OwnerId", "label": "Owner", "type": "reference", "filterable": true, "sortable": false,
     "nillable": false, "relationshipName": "Owner", "referenceTo": ["User"], "nameField": true,
     "groupable": false, "length": null}
  ]
})";

TEST_F(RestApiTest, DescribeFillsDefaultsAndWritesSnakeCase) {
    connect();
    org_.set_describe("Account", nlohmann::json::parse(kDescribe));
    auto describe = describe_sobject(env_, db_, id_, "Account");
    ASSERT_TRUE(describe.ok()) << describe.error().message;
    EXPECT_EQ(describe->label_plural, "");
    EXPECT_TRUE(describe->child_relationships.empty());
    const auto& industry = describe->fields[0];
    EXPECT_FALSE(industry.createable);
    EXPECT_FALSE(industry.defaulted_on_create);
    EXPECT_FALSE(industry.restricted_picklist);
    EXPECT_EQ(active_picklist_values(industry.picklist_values), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(industry.length, 255u);
    EXPECT_EQ(describe->fields[1].length, 0u);  // null: no limit known

    auto written = describe_response_to_json(*describe);
    EXPECT_EQ(
        written.dump(),
        R"({"name":"Account","label":"Account","label_plural":"","queryable":true,"fields":[)"
        R"({"name":"Industry","label":"Industry","field_type":"picklist","filterable":true,"sortable":true,)"
        R"("nillable":true,"updateable":true,"createable":false,"defaulted_on_create":false,)"
        R"("restricted_picklist":false,"picklist_values":[{"value":"A","label":null,"active":true},)"
        R"({"value":"B","label":"Bee","active":false},{"value":"C","label":null,"active":true}],)"
        R"("relationship_name":null,"reference_to":[],"name_field":false,"groupable":null,"length":255,"scale":0},)"
        R"({"name":"OwnerId","label":"Owner","field_type":"reference","filterable":true,"sortable":false,)"
        R"("nillable":false,"updateable":false,"createable":false,"defaulted_on_create":false,)"
        R"("restricted_picklist":false,"picklist_values":[],"relationship_name":"Owner",)"
        R"("reference_to":["User"],"name_field":true,"groupable":false,"length":0,"scale":0}],"child_relationships":[]})");
}

TEST_F(RestApiTest, DescribeFailures) {
    connect();
    auto missing = describe_sobject(env_, db_, id_, "Nope__c");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Describe failed: NOT_FOUND: The requested resource does not exist");

    for (const char* member : {"picklistValues", "referenceTo"}) {
        auto body = nlohmann::json::parse(kDescribe);
        body["fields"][0][member] = nullptr;
        org_.set_describe("Account", body);
        auto result = describe_sobject(env_, db_, id_, "Account");
        ASSERT_FALSE(result.ok()) << member;
        EXPECT_EQ(result.error().message.rfind("Describe parse failed: ", 0), 0u);
    }

    size_t before = org_.requests().size();
    for (const char* name : {"Account/../limits", "Acc ount", "", "Account?x=1"}) {
        auto result = describe_sobject(env_, db_, id_, name);
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error().code, "VALIDATION_ERROR") << name;
    }
    EXPECT_EQ(org_.requests().size(), before);
}

TEST_F(RestApiTest, ObjectListKeepsQueryableObjectsInOrder) {
    connect();
    org_.set_sobjects({{"sobjects",
                        {{{"name", "B"}, {"label", "Bee"}, {"queryable", true}, {"custom", false}},
                         {{"name", "Hidden"}, {"label", "H"}, {"queryable", false}},
                         {{"name", "A"}, {"label", "Ay"}, {"queryable", true}}}}});
    auto list = list_sobjects(env_, db_, id_);
    ASSERT_TRUE(list.ok()) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(sobject_list_item_to_json((*list)[0]).dump(), R"({"name":"B","label":"Bee","queryable":true})");
    EXPECT_EQ((*list)[1].name, "A");

    org_.set_sobjects({{"sobjects", {{{"name", "B"}, {"label", "Bee"}}}}});
    auto broken = list_sobjects(env_, db_, id_);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message.rfind("Global describe parse failed: ", 0), 0u);
}

TEST_F(RestApiTest, CompositeChunksOfTwoHundredInInputOrder) {
    connect();
    struct Case {
        size_t records, requests;
    };
    // clang-format off
    const Case cases[] = {
        {200, 1},
        {201, 2},
        {401, 3},
    };
    // clang-format on
    size_t sent = 0;
    for (const auto& c : cases) {
        size_t before = org_.count("POST", "/services/data/v62.0/composite/sobjects/");
        std::vector<RecordJson> records;
        for (size_t i = 0; i < c.records; ++i)
            records.push_back({{"Name", "n" + std::to_string(i)}});
        auto outcome = composite_write(env_, db_, id_, "Account", std::move(records), false);
        ASSERT_TRUE(outcome.ok()) << outcome.error->message;
        EXPECT_EQ(outcome.results.size(), c.records);
        EXPECT_EQ(org_.count("POST", "/services/data/v62.0/composite/sobjects/") - before, c.requests);
        auto received = org_.composite_records();
        for (size_t i = 0; i < c.records; ++i)
            ASSERT_EQ(received[sent + i]["Name"], "n" + std::to_string(i));
        sent += c.records;
    }
    auto last = org_.requests().back();
    EXPECT_EQ(last.header("Content-Type"), "application/json");
    EXPECT_EQ(last.body,
              R"({"allOrNone":false,"records":[{"Name":"n400","attributes":{"type":"Account"}}]})");
}

TEST_F(RestApiTest, CompositeReplacesAttributesAndUsesPatchForUpdates) {
    connect();
    std::vector<RecordJson> records = {{{"Id", "001A"}, {"attributes", {{"type", "Wrong"}, {"url", "/x"}}}}};
    auto outcome = composite_write(env_, db_, id_, "Contact", std::move(records), true);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.results[0].id, "001A");
    EXPECT_EQ(org_.requests().back().method, "PATCH");
    EXPECT_EQ(org_.requests().back().body,
              R"({"allOrNone":false,"records":[{"Id":"001A","attributes":{"type":"Contact"}}]})");
}

TEST_F(RestApiTest, LaterChunkFailureReturnsTheWrittenResultsWithTheError) {
    connect();
    const std::string path = "/services/data/v62.0/composite/sobjects/";
    org_.script("PATCH", path, 2, FakeReply{400, "boom", "text/plain", {}});
    std::vector<RecordJson> records(401, RecordJson{{"Id", "001X"}});
    auto outcome = composite_write(env_, db_, id_, "Account", std::move(records), true);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(*outcome.error, make_app_error("API_ERROR", "Composite update failed (400 Bad Request): boom"));
    EXPECT_EQ(outcome.results.size(), 200u);
    EXPECT_EQ(org_.count("PATCH", path), 2u);
}

TEST_F(RestApiTest, LaterChunkRefusedOnceIsRefreshedAndResent) {
    connect();
    const std::string path = "/services/data/v62.0/composite/sobjects/";
    org_.script("POST", path, 2, FakeReply{401, "[]", "application/json", {}});
    std::vector<RecordJson> records(201, RecordJson{{"Name", "x"}});
    auto outcome = composite_write(env_, db_, id_, "Account", std::move(records), false);
    ASSERT_TRUE(outcome.ok()) << outcome.error->message;
    EXPECT_EQ(outcome.results.size(), 201u);
    EXPECT_EQ(org_.count("POST", path), 3u);
    EXPECT_EQ(org_.requests().back().bearer_token(), org_.last_issued_access_token());
}

TEST_F(RestApiTest, CompositeRepliesThatCannotBePairedAreErrors) {
    connect();
    const std::string path = "/services/data/v62.0/composite/sobjects/";
    struct Case {
        const char* body;
        const char* prefix;
    };
    // clang-format off
    const Case cases[] = {
        {R"([{"id":"1","success":true}])", "Composite create returned 1 results for 2 records"},
        {R"([{"id":"1"},{"id":"2","success":true}])", "Salesforce's answer could not be read"},
        {R"({"id":"1"})", "Salesforce's answer could not be read"},
    };
    // clang-format on
    size_t n = 0;
    for (const auto& c : cases) {
        org_.script("POST", path, ++n, FakeReply{200, c.body, "application/json", {}});
        std::vector<RecordJson> records(2, RecordJson{{"Name", "x"}});
        auto outcome = composite_write(env_, db_, id_, "Account", std::move(records), false);
        ASSERT_FALSE(outcome.ok()) << c.body;
        EXPECT_EQ(outcome.error->code, "API_ERROR");
        EXPECT_EQ(outcome.error->message.rfind(c.prefix, 0), 0u) << outcome.error->message;
        EXPECT_TRUE(outcome.results.empty());
    }
    auto parsed = parse_composite_results(
        R"([{"id":null,"success":false,"errors":[{"statusCode":"REQUIRED_FIELD_MISSING","message":"m"}]},{"success":true}])");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ((*parsed)[0].errors[0].fields.size(), 0u);
    EXPECT_TRUE((*parsed)[1].errors.empty());
}

TEST_F(RestApiTest, OnlyAChunkThatWentOutWithoutAUsableAnswerIsUnconfirmed) {
    connect();
    const std::string path = "/services/data/v62.0/composite/sobjects/";
    struct Case {
        const char* what;
        std::function<void()> script;  // shapes the second chunk's answer
        size_t unconfirmed;
    };
    size_t patches = 0;  // PATCH requests so far, so each case scripts its own second chunk
    const Case cases[] = {
        {"saved, then the connection closed", [&] { org_.lose_composite_reply("PATCH", patches + 2); }, 50},
        {"a success status without usable results",
         [&] {
             org_.script("PATCH", path, patches + 2, FakeReply{200, "[]", "application/json", {}});
         },
         50},
        {"refused with a status",
         [&] {
             org_.script("PATCH", path, patches + 2, FakeReply{400, "", "", {}});
         },
         0},
        {"a server error, which says nothing of what was saved",
         [&] {
             org_.script("PATCH", path, patches + 2, FakeReply{500, "", "", {}});
         },
         50},
        {"a gateway's page in place of the answer",
         [&] {
             org_.script("PATCH", path, patches + 2,
                         FakeReply{404, "<html>Not Found</html>", "text/html; charset=utf-8", {}});
         },
         50},
        {"signed out before it was sent again",
         [&] {
             org_.script("PATCH", path, patches + 2, FakeReply{401, "[]", "application/json", {}});
             org_.accept_only_refresh_tokens({});
         },
         0},
    };
    for (const auto& c : cases) {
        c.script();
        std::vector<RecordJson> records(250, RecordJson{{"Id", "001X"}});
        auto outcome = composite_write(env_, db_, id_, "Account", std::move(records), true);
        ASSERT_FALSE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome.results.size(), 200u) << c.what;
        EXPECT_EQ(outcome.unconfirmed, c.unconfirmed) << c.what << ": " << outcome.error->message;
        patches = org_.count("PATCH", path);
    }
}

// A write that never reached the org (nothing listens at its address) was not made: it is refused, not
// counted as sent without an answer.
TEST_F(RestApiTest, AWriteThatNeverConnectedIsNotUnconfirmed) {
    int port = 0;
    {
        // A loopback port that was free a moment ago and has nobody listening now.
        const testing::LoopbackListener probe = testing::listen_on_loopback();
        ASSERT_GE(probe.fd, 0);
        port = probe.port;
        ::close(probe.fd);
    }
    add_connection(id_, "http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(store_token_bundle(env_, id_, TokenBundle{"good-token", "refresh-0", now_ + 3600}).ok());
    std::vector<RecordJson> records(3, RecordJson{{"Id", "001X"}});
    auto outcome = composite_write(env_, db_, id_, "Account", std::move(records), true);
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.results.empty());
    EXPECT_EQ(outcome.unconfirmed, 0u) << outcome.error->message;
    // Told in the app's words; the transport's own text goes to the diagnostics log.
    EXPECT_EQ(*outcome.error,
              make_app_error("API_ERROR", "Salesforce could not be reached, so nothing was sent"));
}

TEST_F(RestApiTest, EmptyCompositeWriteTouchesNothing) {
    auto outcome = composite_write(env_, db_, "no-such-connection", "Account", {}, false);
    EXPECT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.results.empty());
    EXPECT_TRUE(org_.requests().empty());
}

TEST(WriteSummaryTest, WrittenInDeclarationOrder) {
    EXPECT_EQ(write_summary_to_json({3, 1, {"bad"}}), R"({"succeeded":3,"failed":1,"errors":["bad"]})");
}

// Replies that do not have the expected shape are described as every other record reader describes them.
TEST(ReplyRecordsTest, MismatchesReadAsInEveryOtherRecord) {
    struct Case {
        std::function<std::optional<std::string>(const std::string&)> read;
        const char* body;
        const char* refusal;
    };
    auto failure_of = [](auto result) -> std::optional<std::string> {
        if (result.ok()) return std::nullopt;
        return result.error().message;
    };
    auto soql = [&](const std::string& b) { return failure_of(parse_soql_response(b)); };
    auto describe = [&](const std::string& b) { return failure_of(parse_describe_response(b)); };
    auto composite = [&](const std::string& b) { return failure_of(parse_composite_results(b)); };
    auto limits = [&](const std::string& b) { return failure_of(parse_limits_response(b)); };
    // clang-format off
    const Case cases[] = {
        {soql, R"({"totalSize":1,"done":true,"records":{}})", "invalid type: map, expected a sequence"},
        {soql, R"({"totalSize":1,"done":true})", "missing field `records`"},
        {soql, R"([1])", "invalid type: sequence, expected struct SoqlResponse"},
        {soql, R"({"totalSize":"1","done":true,"records":[]})", R"(invalid type: string "1", expected u64)"},
        {soql, R"({"totalSize":1,"done":true,"records":[],"records":{}})", "invalid type: map, expected a sequence"},
        {soql, R"({"totalSize":1,"done":true,"records":[)",
         "parse error at line 1, column 39: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {describe, R"({"name":"A","label":"L","queryable":true,"fields":{}})", "invalid type: map, expected a sequence"},
        {describe, R"({"name":"A","label":"L","queryable":true,"fields":[[]]})", "invalid type: sequence, expected struct SObjectField"},
        {describe, R"({"name":"A","label":"L","labelPlural":null,"queryable":true,"fields":[]})", nullptr},
        {composite, R"([{"id":"1","success":true,"errors":null}])", "invalid type: null, expected a sequence"},
        {composite, R"({"id":"1"})", "invalid type: map, expected a sequence"},
        {limits, R"({"DailyApiRequests":null})", nullptr},
        {limits, R"({"DailyApiRequests":[]})", "invalid type: sequence, expected struct LimitEntry"},
        {limits, R"({"DailyApiRequests":{"Max":1.5,"Remaining":1}})", "invalid type: floating point `1.5`, expected i64"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(c.read(c.body), c.refusal ? std::optional<std::string>(c.refusal) : std::nullopt) << c.body;
}

}  // namespace
}  // namespace quorvel::testing
