// What an org answers, told as it is: a token reply that moves the org to a new address, an org that does
// not serve this app's API version, a busy org's Retry-After, a duplicate rule's refusal and a connection
// whose tokens cannot be read.
#include "fixture.h"
#include "salesforce/api_versions.h"
#include "salesforce/connection_test.h"
#include "salesforce/rest_api.h"

namespace quorvel::testing {
namespace {

using OrgAnswersTest = SalesforceTest;

const nlohmann::json kNotFoundBody = nlohmann::json::array(
    {{{"message", "The requested resource does not exist"}, {"errorCode", "NOT_FOUND"}}});

std::string stored_instance_url(const DbHandle& db, const std::string& id) {
    std::string url;
    auto guard = lock_db(db);
    (void)db_query(*guard, "SELECT instance_url FROM connections WHERE id = ?1", {SqlValue(id)},
                   [&](Statement& row) { url = row.column_text(0); });
    return url;
}

// After a My Domain change the old host refuses the session, and the token endpoint's reply names the
// new one: the connection follows it, whether the refresh comes from a 401 or from an expiring token.
TEST_F(OrgAnswersTest, ATokenReplyThatNamesANewInstanceMovesTheConnection) {
    for (const bool expiring : {false, true}) {
        SCOPED_TRACE(expiring ? "token expiring" : "token rejected");
        FakeSalesforceOrg moved;
        moved.set_query_records({{{"Id", "001A"}}});
        id_ = "conn-" + new_uuid_v4();
        connect("old-token", "refresh-0", expiring ? 10 : 3600);
        // The old host takes no token any more.
        org_.reject_access_token("old-token");
        org_.on("GET", kQueryPath, [&](const RecordedRequest&) {
            return json_reply(401, nlohmann::json::array({{{"message", "Session expired or invalid"},
                                                           {"errorCode", "INVALID_SESSION_ID"}}}));
        });
        org_.on("POST", "/services/oauth2/token", [&](const RecordedRequest&) {
            moved.accept_access_token("new-token");
            return token_grant_reply("new-token", moved.instance_url());
        });

        auto result = run_soql(env_, db_, id_, "SELECT Id FROM Account");
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result->records.size(), 1u);
        EXPECT_EQ(stored_instance_url(db_, id_), moved.instance_url());
        EXPECT_EQ(status_of(id_), "connected");
        EXPECT_EQ(moved.count("GET", kQueryPath), 1u);
        EXPECT_EQ(stored_bundle().access_token, "new-token");

        // The next operation starts on the new host.
        auto again = run_soql(env_, db_, id_, "SELECT Id FROM Account");
        ASSERT_TRUE(again.ok()) << again.error().message;
        EXPECT_EQ(moved.count("GET", kQueryPath), 2u);
        org_.on("GET", kQueryPath, nullptr);
        org_.on("POST", "/services/oauth2/token", nullptr);
        // The client's kept connections to the moved host close before that host stops.
        env_.http =
            make_curl_http_client({std::chrono::milliseconds(2000), std::chrono::milliseconds(3000), 0});
    }
}

TEST_F(OrgAnswersTest, AnUnusableInstanceInATokenReplyIsNotAdopted) {
    connect("good-token", "refresh-0", 10);
    org_.set_token_reply_extra({{"instance_url", "http://org.example.com"}});
    auto auth = get_valid_token(env_, db_, id_);
    ASSERT_TRUE(auth.ok()) << auth.error().message;
    EXPECT_EQ(auth->instance_url, org_.instance_url());
    EXPECT_EQ(stored_instance_url(db_, id_), org_.instance_url());
}

TEST(ApiVersionsTest, ShortfallNamesTheHighestOfferedVersion) {
    EXPECT_EQ(app_api_version_number(), std::string(kApiVersion).substr(1));
    EXPECT_EQ(version_shortfall({"20.0", "58.0", "9.0", "31.0"}),
              "This org offers Salesforce API versions up to 58.0; Quorvel needs " +
                  app_api_version_number() + ".");
    EXPECT_EQ(version_shortfall({"58.0", app_api_version_number(), "63.0"}), std::nullopt);
    EXPECT_TRUE(version_shortfall({}).has_value());
}

TEST_F(OrgAnswersTest, AnOrgWithoutTheAppsVersionSaysSoOnTestAndOnTheFirstCall) {
    connect();
    org_.set_versions(nlohmann::json::array(
        {{{"label", "Spring '22"}, {"url", "/services/data/v54.0"}, {"version", "54.0"}},
         {{"label", "Summer '23"}, {"url", "/services/data/v58.0"}, {"version", "58.0"}}}));
    const std::string expected =
        "This org offers Salesforce API versions up to 58.0; Quorvel needs " + app_api_version_number() + ".";
    for (const char* path :
         {"/services/data/v62.0/", kQueryPath.c_str(), "/services/data/v62.0/sobjects/",
          "/services/data/v62.0/sobjects/Account/describe/", "/services/data/v62.0/composite/sobjects/"})
        org_.on(path == std::string("/services/data/v62.0/composite/sobjects/") ? "POST" : "GET", path,
                [](const RecordedRequest&) { return json_reply(404, kNotFoundBody); });

    auto tested = test_connection(env_, db_, id_);
    ASSERT_TRUE(tested.ok()) << tested.error().message;
    EXPECT_FALSE(tested->success);
    EXPECT_EQ(tested->message, expected);
    EXPECT_EQ(tested->api_versions, (std::vector<std::string>{"54.0", "58.0"}));
    EXPECT_EQ(status_of(id_), "error");

    auto query = run_soql(env_, db_, id_, "SELECT Id FROM Account");
    ASSERT_FALSE(query.ok());
    EXPECT_EQ(query.error().message, expected);
    auto objects = list_sobjects(env_, db_, id_);
    ASSERT_FALSE(objects.ok());
    EXPECT_EQ(objects.error().message, expected);
    auto described = describe_sobject(env_, db_, id_, "Account");
    ASSERT_FALSE(described.ok());
    EXPECT_EQ(described.error().message, expected);
    auto written = composite_write(env_, db_, id_, "Account", {{{"Name", "A"}}}, false);
    ASSERT_TRUE(written.error.has_value());
    EXPECT_EQ(written.error->message, expected);
}

TEST_F(OrgAnswersTest, AnUnknownObjectOnAServedVersionKeepsSalesforcesWords) {
    connect();
    auto described = describe_sobject(env_, db_, id_, "Nothing__c");
    ASSERT_FALSE(described.ok());
    EXPECT_EQ(described.error().message, "Describe failed: NOT_FOUND: The requested resource does not exist");
}

TEST_F(OrgAnswersTest, AFailedTestShowsSalesforcesWordsNotItsBody) {
    connect();
    org_.on("GET", "/services/data/v62.0/", [](const RecordedRequest&) {
        return json_reply(403, nlohmann::json::array({{{"message", "API is disabled for this user"},
                                                       {"errorCode", "API_DISABLED_FOR_ORG"}}}));
    });
    auto tested = test_connection(env_, db_, id_);
    ASSERT_TRUE(tested.ok()) << tested.error().message;
    EXPECT_FALSE(tested->success);
    EXPECT_EQ(tested->message,
              "Connection failed (403 Forbidden): API_DISABLED_FOR_ORG: API is disabled for this user");
}

// A short Retry-After on a read is waited out once; a long one, or a second refusal, is told with its time.
TEST_F(OrgAnswersTest, ABusyOrgsRetryAfterIsWaitedOutOnceOrTold) {
    connect();
    std::vector<std::chrono::milliseconds> pauses;
    env_.pause = [&](std::chrono::milliseconds how_long) { pauses.push_back(how_long); };
    org_.set_query_records({{{"Id", "001A"}}});
    const FakeReply busy = json_reply(
        503, nlohmann::json::array({{{"message", "Server is busy"}, {"errorCode", "SERVER_UNAVAILABLE"}}}));
    org_.add_reply_headers("GET", kQueryPath, {{"Retry-After", "1"}});
    org_.script("GET", kQueryPath, 1, busy);
    auto once = run_soql(env_, db_, id_, "SELECT Id FROM Account");
    ASSERT_TRUE(once.ok()) << once.error().message;
    EXPECT_EQ(once->records.size(), 1u);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)}));

    org_.script("GET", kQueryPath, 3, busy);
    org_.script("GET", kQueryPath, 4, busy);
    auto twice = run_soql(env_, db_, id_, "SELECT Id FROM Account");
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().message,
              "SOQL failed (503 Service Unavailable): SERVER_UNAVAILABLE: Server is "
              "busy; Salesforce asks to try again in 1 s");
    EXPECT_EQ(org_.count("GET", kQueryPath), 4u);

    const std::string describe = "/services/data/v62.0/sobjects/Account/describe/";
    org_.add_reply_headers("GET", describe, {{"Retry-After", "120"}});
    org_.script("GET", describe, 1, busy);
    auto long_wait = describe_sobject(env_, db_, id_, "Account");
    ASSERT_FALSE(long_wait.ok());
    EXPECT_EQ(long_wait.error().message,
              "Describe failed: SERVER_UNAVAILABLE: Server is busy; Salesforce asks to try again in 120 s");
    EXPECT_EQ(org_.count("GET", describe), 1u);
    EXPECT_EQ(pauses.size(), 2u);
}

TEST_F(OrgAnswersTest, AWriteAnswered503IsNotSentAgain) {
    connect();
    env_.pause = [](std::chrono::milliseconds) {};
    const std::string path = "/services/data/v62.0/composite/sobjects/";
    org_.add_reply_headers("POST", path, {{"Retry-After", "1"}});
    org_.script("POST", path, 1,
                json_reply(503, nlohmann::json::array(
                                    {{{"message", "Server is busy"}, {"errorCode", "SERVER_UNAVAILABLE"}}})));
    auto written = composite_write(env_, db_, id_, "Account", {{{"Name", "A"}}}, false);
    ASSERT_TRUE(written.error.has_value());
    EXPECT_EQ(org_.count("POST", path), 1u);
    // A 5xx to a write says nothing of what the org saved: it is settled as a lost answer, never resent.
    EXPECT_NE(written.error->message.find("does not tell what Salesforce saved"), std::string::npos)
        << written.error->message;
}

// The SaveResult shape of a duplicate rule's refusal, as the REST API sends it.
nlohmann::json duplicate_refusal(const std::vector<std::string>& ids) {
    nlohmann::json records = nlohmann::json::array();
    for (const auto& id : ids)
        records.push_back(
            {{"additionalInformation", nlohmann::json::array()},
             {"fieldDiffs", nlohmann::json::array()},
             {"matchConfidence", 88.0},
             {"record",
              {{"attributes", {{"type", "Account"}, {"url", "/services/data/v62.0/sobjects/Account/" + id}}},
               {"Id", id}}}});
    return nlohmann::json::array(
        {{{"statusCode", "DUPLICATES_DETECTED"},
          {"message", "Use one of these records?"},
          {"fields", nlohmann::json::array()},
          {"duplicateResult",
           {{"allowSave", false},
            {"duplicateRule", "Standard_Account_Duplicate_Rule"},
            {"duplicateRuleEntityType", "Account"},
            {"errorMessage",
             "You're creating a duplicate record. We recommend you use an existing record instead."},
            {"matchResults", nlohmann::json::array({{{"entityType", "Account"},
                                                     {"errors", nlohmann::json::array()},
                                                     {"matchEngine", "FuzzyMatchEngine"},
                                                     {"matchRecords", records},
                                                     {"rule", "Standard_Account_Match_Rule_v1_0"},
                                                     {"size", ids.size()},
                                                     {"success", true}}})}}}}});
}

TEST_F(OrgAnswersTest, ADuplicateRulesRefusalNamesItsMessageAndTheMatchingRecords) {
    connect();
    org_.reject_composite_records([](const nlohmann::json& record) -> std::optional<nlohmann::json> {
        if (record.value("Name", "") == "Acme")
            return duplicate_refusal({"001AAA000000001", "001AAA000000002"});
        if (record.value("Name", "") == "Globex") return duplicate_refusal({"001BBB000000001"});
        return std::nullopt;
    });
    auto written = composite_write(env_, db_, id_, "Account",
                                   {{{"Name", "Acme"}}, {{"Name", "Globex"}}, {{"Name", "New"}}}, false);
    ASSERT_FALSE(written.error.has_value()) << written.error->message;
    ASSERT_EQ(written.results.size(), 3u);
    ASSERT_EQ(written.results[0].errors.size(), 1u);
    EXPECT_EQ(written.results[0].errors[0].status_code, "DUPLICATES_DETECTED");
    EXPECT_EQ(
        written.results[0].errors[0].message,
        "You're creating a duplicate record. We recommend you use an existing record instead. (matching "
        "records: 001AAA000000001, 001AAA000000002)");
    EXPECT_EQ(
        written.results[1].errors[0].message,
        "You're creating a duplicate record. We recommend you use an existing record instead. (matching "
        "record: 001BBB000000001)");
    EXPECT_TRUE(written.results[2].success);
}

// A keyring that is locked: every read fails.
class LockedStore : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(const std::string&) override {
        return make_app_error(codes::kKeychain, "the collection is locked");
    }
    Status set(const std::string&, const std::string&) override {
        return make_app_error(codes::kKeychain, "the collection is locked");
    }
    Status remove(const std::string&) override { return ok_status(); }
};

// Tokens gone from a cleared keyring, or out of reach in a locked one, ask for a sign-in by the org's
// name; the keyring's words, which name the entry, go to the diagnostics log only.
TEST_F(OrgAnswersTest, TokensThatCannotBeReadAskForASignInByTheOrgsName) {
    std::vector<std::string> logged;
    env_.diagnostics = [&](std::string_view text) { logged.emplace_back(text); };
    add_connection(id_, org_.instance_url(), std::string("client-1"), "Acme Sandbox");
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked keyring" : "cleared keyring");
        if (locked) env_.keyring = std::make_shared<LockedStore>();
        auto query = run_soql(env_, db_, id_, "SELECT Id FROM Account");
        ASSERT_FALSE(query.ok());
        EXPECT_EQ(query.error().code, "SIGN_IN_NEEDED");
        EXPECT_EQ(query.error().message, "Acme Sandbox needs you to sign in again");
        auto tested = test_connection(env_, db_, id_);
        ASSERT_FALSE(tested.ok());
        EXPECT_EQ(tested.error().message, "Acme Sandbox needs you to sign in again");
        EXPECT_FALSE(has_readable_tokens(*env_.keyring, id_));
    }
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.front().find(id_ + ":access_token"), std::string::npos);
    EXPECT_EQ(org_.requests().size(), 0u);

    env_.keyring = store_;
    ASSERT_TRUE(store_token_bundle(env_, id_, TokenBundle{"t", "r", now_ + 3600}).ok());
    EXPECT_TRUE(has_readable_tokens(*store_, id_));
}

}  // namespace
}  // namespace quorvel::testing
