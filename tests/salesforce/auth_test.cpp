// Token lifecycle: the refresh margin, refresh grants and their failures, one refresh for parallel
// callers, expiry arithmetic, the older three-entry form, and keyring failures.
#include "fixture.h"

#include <thread>

namespace quorvel::testing {
namespace {

using AuthTest = SalesforceTest;

TEST_F(AuthTest, RefreshHappensBelowThreeHundredSecondsOfValidity) {
    connect("good-token", "refresh-0", 300);
    auto kept = get_valid_token(env_, db_, id_);
    ASSERT_TRUE(kept.ok()) << kept.error().message;
    EXPECT_EQ(kept->access_token, "good-token");
    EXPECT_EQ(kept->instance_url, org_.instance_url());
    EXPECT_EQ(org_.count("POST", "/services/oauth2/token"), 0u);

    now_ += 1;  // 299 seconds left
    auto refreshed = get_valid_token(env_, db_, id_);
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().message;
    EXPECT_EQ(refreshed->access_token, org_.last_issued_access_token());
    ASSERT_EQ(org_.count("POST", "/services/oauth2/token"), 1u);
    auto grant = org_.requests().back();
    EXPECT_EQ(grant.params.at("grant_type"), "refresh_token");
    EXPECT_EQ(grant.params.at("client_id"), "client-1");
    EXPECT_EQ(grant.params.at("refresh_token"), "refresh-0");
    EXPECT_EQ(grant.params.size(), 3u);
    EXPECT_EQ(grant.header("Authorization"), "");
}

TEST_F(AuthTest, BundleWithoutExpiryIsRefreshedAndThenCarriesOne) {
    connect("good-token", "refresh-0", std::nullopt);
    auto auth = get_valid_token(env_, db_, id_);
    ASSERT_TRUE(auth.ok()) << auth.error().message;
    EXPECT_EQ(org_.count("POST", "/services/oauth2/token"), 1u);
    TokenBundle bundle = stored_bundle();
    EXPECT_TRUE(bundle.expiry_epoch.has_value());
    EXPECT_EQ(bundle.refresh_token, "refresh-0");  // no rotation: the sent one is kept
}

TEST_F(AuthTest, ExpiringWithoutRefreshTokenIsSessionExpired) {
    connect("good-token", std::nullopt, 3600);
    EXPECT_TRUE(get_valid_token(env_, db_, id_).ok());  // still fresh: handed out
    now_ += 3600;
    auto auth = get_valid_token(env_, db_, id_);
    ASSERT_FALSE(auth.ok());
    EXPECT_EQ(auth.error().code, "SESSION_EXPIRED");
    EXPECT_EQ(status_of(id_), "error");
    ASSERT_EQ(sink_->snapshot().size(), 1u);
    EXPECT_EQ(sink_->snapshot()[0].name, "connection:expired");
}

TEST_F(AuthTest, ParallelCallersShareOneRefresh) {
    connect("good-token", "refresh-0", 10);
    org_.on("POST", "/services/oauth2/token", [this](const RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        org_.accept_access_token("shared-token");
        return token_grant_reply("shared-token", org_.instance_url());
    });
    std::vector<std::thread> threads;
    std::vector<std::string> tokens(6);
    for (size_t i = 0; i < tokens.size(); ++i)
        threads.emplace_back([&, i] {
            auto auth = get_valid_token(env_, db_, id_);
            tokens[i] = auth.ok() ? auth->access_token : auth.error().message;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(org_.count("POST", "/services/oauth2/token"), 1u);
    for (const auto& token : tokens)
        EXPECT_EQ(token, "shared-token");
}

TEST_F(AuthTest, ExpiryComesFromIssuedAtOrNow) {
    struct Case {
        std::optional<std::string> issued_at;
        std::optional<uint64_t> expires_in;
        int64_t expected;
    };
    // clang-format off
    const Case cases[] = {
        {"1700000000123", std::nullopt, 1700007200},
        {"1700000000123", 3600, 1700003600},
        {std::nullopt, 3600, now_ + 7200},
        {"soon", 3600, now_ + 7200},
        {"", std::nullopt, now_ + 7200},
    };
    // clang-format on
    for (const auto& c : cases) {
        TokenResponse reply{"a", "https://x", "id", "Bearer", c.issued_at, std::nullopt, c.expires_in};
        auto expiry = save_token_response(env_, id_, reply, std::string("old-refresh"));
        ASSERT_TRUE(expiry.ok());
        EXPECT_EQ(*expiry, c.expected);
        EXPECT_EQ(stored_bundle().refresh_token, "old-refresh");
    }
    TokenResponse signin{"a", "https://x", "id", "Bearer", std::nullopt, std::nullopt, std::nullopt};
    ASSERT_TRUE(save_token_response(env_, id_, signin, std::nullopt).ok());
    EXPECT_EQ(stored_bundle().refresh_token, std::nullopt);
}

TEST_F(AuthTest, RefusedRefreshExpiresTheSessionAndKeepsTheBundle) {
    connect("good-token", "refresh-0", 0);
    org_.accept_only_refresh_tokens({});
    auto auth = get_valid_token(env_, db_, id_);
    ASSERT_FALSE(auth.ok());
    EXPECT_EQ(auth.error().code, "SESSION_EXPIRED");
    EXPECT_EQ(status_of(id_), "error");
    EXPECT_EQ(stored_bundle().access_token, "good-token");
}

TEST_F(AuthTest, OnlyARefusedGrantAsksForANewSignIn) {
    connect("good-token", "refresh-0", 0);
    // clang-format off
    const FakeReply refusals[] = {
        {400, R"({"error":"invalid_grant","error_description":"expired access/refresh token"})", "application/json", {}},
        {400, R"({"error":"invalid_grant","error_description":"token revoked"})", "application/json", {}},
        {403, R"({"error":"inactive_user","error_description":"user is not admin approved"})", "application/json", {}},
        {400, R"({"error":"inactive_org","error_description":"organization is locked"})", "application/json", {}},
    };
    // clang-format on
    size_t n = 0;
    for (const FakeReply& refusal : refusals) {
        {
            auto guard = lock_db(db_);
            ASSERT_TRUE(db_execute(*guard, "UPDATE connections SET status = 'connected'").ok());
        }
        const size_t events = sink_->snapshot().size();
        org_.script("POST", "/services/oauth2/token", ++n, refusal);
        auto auth = get_valid_token(env_, db_, id_);
        ASSERT_FALSE(auth.ok()) << refusal.body;
        EXPECT_EQ(auth.error().code, "SESSION_EXPIRED") << refusal.body;
        EXPECT_EQ(status_of(id_), "error") << refusal.body;
        ASSERT_EQ(sink_->snapshot().size(), events + 1) << refusal.body;
        EXPECT_EQ(sink_->snapshot().back().name, "connection:expired");
        EXPECT_EQ(stored_bundle().access_token, "good-token");
    }
}

TEST_F(AuthTest, AnyOtherTokenEndpointAnswerIsNotALapsedSession) {
    connect("good-token", "refresh-0", 0);
    struct Case {
        FakeReply reply;
        const char* code;
        std::string message;
    };
    const std::string unexpected = "Salesforce's sign-in service did not answer as expected (";
    // clang-format off
    const Case cases[] = {
        {{400, "<html><body>Bad Message 400</body></html>", "text/html", {}}, "API_ERROR", unexpected + "400 Bad Request)"},
        {{503, "<html>Down for maintenance</html>", "text/html", {}}, "API_ERROR", unexpected + "503 Service Unavailable)"},
        {{503, "busy", "text/plain", {}}, "API_ERROR", unexpected + "503 Service Unavailable)"},
        {{429, "slow down", "text/plain", {}}, "API_ERROR", unexpected + "429 Too Many Requests)"},
        {{408, "", "text/plain", {}}, "API_ERROR", unexpected + "408 Request Timeout)"},
        {{404, "<html>Not Found</html>", "text/html", {}}, "API_ERROR", unexpected + "404 Not Found)"},
        // Salesforce refusing the app, not the user's grant: a new sign-in would not mend it either.
        {{401, R"({"error":"invalid_client_id"})", "application/json", {}}, "AUTH_ERROR",
         "Salesforce could not refresh the session (401 Unauthorized): invalid_client_id"},
    };
    // clang-format on
    size_t n = 0;
    for (const auto& c : cases) {
        org_.script("POST", "/services/oauth2/token", ++n, c.reply);
        auto auth = get_valid_token(env_, db_, id_);
        ASSERT_FALSE(auth.ok());
        EXPECT_EQ(auth.error().code, c.code) << c.reply.body;
        EXPECT_EQ(auth.error().message, c.message);
    }
    EXPECT_EQ(status_of(id_), "connected");
    EXPECT_TRUE(sink_->snapshot().empty());
    // The next refresh works.
    auto auth = get_valid_token(env_, db_, id_);
    ASSERT_TRUE(auth.ok()) << auth.error().message;
}

TEST_F(AuthTest, UnreadableTokenReplyIsAnAuthError) {
    connect("good-token", "refresh-0", 0);
    org_.script(
        "POST", "/services/oauth2/token", 1,
        FakeReply{200,
                  R"({"access_token":"a","instance_url":"x","id":"i","token_type":"B","expires_in":"60"})",
                  "application/json",
                  {}});
    auto auth = get_valid_token(env_, db_, id_);
    ASSERT_FALSE(auth.ok());
    EXPECT_EQ(auth.error().code, "AUTH_ERROR");
    EXPECT_EQ(auth.error().message.rfind("Refresh parse failed: ", 0), 0u);
}

TEST_F(AuthTest, ForceRefreshOfAnOutdatedTokenReturnsTheStoredOne) {
    connect("good-token", "refresh-0", 3600);
    auto token = force_refresh_token(env_, db_, id_, "older-token");
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(*token, "good-token");
    EXPECT_TRUE(org_.requests().empty());
}

TEST_F(AuthTest, OlderEntriesMigrateIntoOneBundle) {
    add_connection(id_, org_.instance_url());
    ASSERT_TRUE(store_->set(id_ + ":access_token", "old-access").ok());
    ASSERT_TRUE(store_->set(id_ + ":refresh_token", "old-refresh").ok());
    ASSERT_TRUE(store_->set(id_ + ":token_expiry", "not a number").ok());
    auto bundle = load_token_bundle(env_, id_);
    ASSERT_TRUE(bundle.ok()) << bundle.error().message;
    EXPECT_EQ(*bundle, (TokenBundle{"old-access", "old-refresh", std::nullopt}));
    EXPECT_EQ(stored_bundle(), *bundle);
    for (const char* key : {":access_token", ":refresh_token", ":token_expiry"})
        EXPECT_FALSE(store_->inner->get(id_ + key)->has_value()) << key;
}

TEST_F(AuthTest, MigrationKeepsOlderEntriesWhenTheBundleCannotBeStored) {
    ASSERT_TRUE(store_->set(id_ + ":access_token", "old-access").ok());
    store_->fail_set = true;
    auto bundle = load_token_bundle(env_, id_);
    ASSERT_TRUE(bundle.ok());
    EXPECT_TRUE(store_->inner->get(id_ + ":access_token")->has_value());
}

TEST_F(AuthTest, NothingStoredNamesTheOlderAccessKey) {
    auto bundle = load_token_bundle(env_, id_);
    ASSERT_FALSE(bundle.ok());
    EXPECT_EQ(bundle.error().code, "KEYCHAIN_ERROR");
    EXPECT_EQ(bundle.error().message.rfind("secret not found for '" + id_ + ":access_token': ", 0), 0u);
    ASSERT_TRUE(store_->set(tokens_key(id_), "{not json").ok());
    auto broken = load_token_bundle(env_, id_);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message.rfind("Failed to parse token bundle: ", 0), 0u);
}

TEST_F(AuthTest, RotatedRefreshTokenSurvivesAKeyringFailure) {
    connect("good-token", "refresh-0", 0);
    org_.set_rotate_refresh_tokens(true);
    org_.accept_only_refresh_tokens({"refresh-0"});
    store_->fail_set = true;
    auto failed = get_valid_token(env_, db_, id_);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, "KEYCHAIN_ERROR");
    // refresh-0 is spent; the process still holds the rotated one and its fresh access token.
    org_.accept_only_refresh_tokens({"refresh-1"});
    auto next = get_valid_token(env_, db_, id_);
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(next->access_token, "access-1");
    // Once the keyring takes writes again, the kept bundle reaches it.
    store_->fail_set = false;
    ASSERT_TRUE(get_valid_token(env_, db_, id_).ok());
    EXPECT_EQ(stored_bundle().refresh_token, "refresh-1");
}

TEST_F(AuthTest, RowProblemsComeBeforeAnyTokenLookup) {
    auto missing = get_valid_token(env_, db_, id_);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, "DB_ERROR");

    std::string no_url = id_ + "-a", no_client = id_ + "-b", plain = id_ + "-c";
    add_connection(no_url, std::nullopt);
    add_connection(no_client, "https://x.my.salesforce.com", std::nullopt);
    add_connection(plain, "http://acme.my.salesforce.com");
    EXPECT_EQ(get_valid_token(env_, db_, no_url).error(),
              make_app_error("AUTH_ERROR", "No instance URL stored"));
    EXPECT_EQ(get_valid_token(env_, db_, no_client).error(),
              make_app_error("AUTH_ERROR", "No client ID stored"));
    EXPECT_EQ(get_valid_token(env_, db_, plain).error().code, "VALIDATION_ERROR");
}

TEST(TokenFormatTest, BundleJsonIsCompactAndOrdered) {
    EXPECT_EQ(token_bundle_to_json_text({"a", std::nullopt, std::nullopt}),
              R"({"access_token":"a","refresh_token":null,"expiry_epoch":null})");
    EXPECT_EQ(token_bundle_to_json_text({"a", "r", 5}),
              R"({"access_token":"a","refresh_token":"r","expiry_epoch":5})");
    auto read = parse_token_bundle(R"({"expiry_epoch":null,"extra":1,"access_token":"a"})");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, (TokenBundle{"a", std::nullopt, std::nullopt}));
    EXPECT_EQ(parse_i64_decimal("+12"), 12);
    EXPECT_EQ(parse_i64_decimal("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_i64_decimal("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parse_i64_decimal("-"), std::nullopt);
    EXPECT_EQ(parse_i64_decimal("1 "), std::nullopt);
}

}  // namespace
}  // namespace quorvel::testing
