// The browser sign-in end to end on the fixed callback port: a scripted "browser" reads the authorize
// address and calls the callback, the loopback fake org answers the token and user-info requests.
#include "salesforce/oauth.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "core/sqlite.h"
#include "db/app_database.h"
#include "platform/keyring.h"
#include "salesforce/auth.h"
#include "salesforce/records_json.h"
#include "support/child_process.h"
#include "support/fake_salesforce.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {
namespace {

using testing::FakeReply;
using testing::FakeSalesforceOrg;
using testing::TempDir;

constexpr const char* kMismatch = "Login response did not match this sign-in attempt. Please try again.";

int connect_to_callback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kOAuthPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The same on ::1, the other address "localhost" names.
int connect_to_callback_port_v6() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(kOAuthPort);
    addr.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Why ::1 cannot be tried on this machine, or nothing.
const char* why_no_ipv6_loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return "this machine has no IPv6: only 127.0.0.1 can be listened on";
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
    return bound == 0 ? nullptr : "this machine has no ::1: only 127.0.0.1 can be listened on";
}

// Sends the raw bytes and reads the answer until the listener closes the connection.
std::string browser_request(const std::string& raw, bool v6 = false) {
    int fd = v6 ? connect_to_callback_port_v6() : connect_to_callback_port();
    if (fd < 0) return "<no connection>";
    ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return reply;
}

std::string browser_get(const std::string& target, bool v6 = false) {
    return browser_request("GET " + target + " HTTP/1.1\r\nHost: localhost:7878\r\nAccept: text/html\r\n\r\n",
                           v6);
}

bool is_success_page(const std::string& reply) {
    return reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
           reply.find("Content-Length: 546\r\n") != std::string::npos &&
           reply.find("Authentication successful") != std::string::npos;
}
bool is_failure_page(const std::string& reply) {
    return reply.find("Content-Type: text/html; charset=utf-8\r\n") != std::string::npos &&
           reply.find("Connection: close\r\n") != std::string::npos &&
           reply.find("Authentication failed") != std::string::npos &&
           reply.find("Authentication successful") == std::string::npos;
}

using testing::RecordingSink;

class OAuthTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        env_.http =
            make_curl_http_client({std::chrono::milliseconds(2000), std::chrono::milliseconds(5000), 0});
        env_.keyring = store_;
        env_.now = [] { return now_unix_seconds(); };
        AppHandle app;
        app.events = sink_;
        env_.app = app;
        id_ = new_uuid_v4();
        auto guard = lock_db(db_);
        ASSERT_TRUE(
            db_execute(*guard,
                       "INSERT INTO connections (id, name, instance_url, client_id, status, created_at, "
                       "updated_at) VALUES (?1, 'Prod', ?2, 'client key', 'untested', 1, 1)",
                       {SqlValue(id_), SqlValue(org_.instance_url())})
                .ok());
        options_.deadline = std::chrono::milliseconds(10000);
        options_.open_browser = [this](const std::string& url) -> Status {
            {
                std::lock_guard lock(mutex_);
                opened_url_ = url;
            }
            if (browser_) browser_thread_ = std::thread(browser_, url);
            return ok_status();
        };
    }
    void TearDown() override {
        if (browser_thread_.joinable()) browser_thread_.join();
    }

    // Runs one sign-in, then waits for the scripted browser to have read its page.
    Result<std::string> sign_in(const std::string& base = {}) {
        auto result = start_salesforce_oauth(env_, db_, cancel_, options_, id_,
                                             base.empty() ? org_.instance_url() : base, "client key");
        if (browser_thread_.joinable()) browser_thread_.join();
        return result;
    }
    static std::string state_of(const std::string& url) { return query_param(url, "state").value_or(""); }

    std::string column(const std::string& name) {
        std::string value;
        auto guard = lock_db(db_);
        (void)db_query(*guard, "SELECT " + name + " FROM connections WHERE id = ?1", {SqlValue(id_)},
                       [&](Statement& row) { value = row.column_optional_text(0).value_or("<null>"); });
        return value;
    }
    bool tokens_stored() {
        auto v = store_->get(tokens_key(id_));
        return v.ok() && v->has_value();
    }
    void record_page(const std::string& page) {
        std::lock_guard lock(mutex_);
        pages_.push_back(page);
    }
    std::vector<std::string> pages() {
        std::lock_guard lock(mutex_);
        return pages_;
    }

    TempDir dir_;
    DbHandle db_;
    FakeSalesforceOrg org_;
    std::shared_ptr<CredentialStore> store_ = make_memory_credential_store();
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    SalesforceEnv env_;
    CancelHandle cancel_;
    OAuthOptions options_;
    std::string id_;
    std::function<void(std::string)> browser_;
    std::thread browser_thread_;
    std::mutex mutex_;
    std::string opened_url_;
    std::vector<std::string> pages_;
};

TEST(PkceValuesTest, AreUrlSafeOfTheRightLengthsAndTheChallengeIsTheVerifiersHash) {
    PkceValues a = make_pkce_values(), b = make_pkce_values();
    EXPECT_EQ(a.verifier.size(), 86u);
    EXPECT_EQ(a.challenge.size(), 43u);
    EXPECT_EQ(a.state.size(), 43u);
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_NE(a.state, b.state);
    for (const std::string& text : {a.verifier, a.challenge, a.state})
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << text;
    EXPECT_EQ(a.challenge, pkce_challenge(a.verifier));
    EXPECT_EQ(pkce_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(base64url_encode(std::string("\xfb\xff\xfe\x00\x61", 5)), "-__-AGE");
}

TEST(QueryParamTest, FindsFormDecodedValuesByExactName) {
    struct Case {
        const char* target;
        const char* name;
        std::optional<std::string> expected;
    };
    // clang-format off
    const Case cases[] = {
        {"/callback?code=a%2Bb&state=s", "code", "a+b"},
        {"/callback?code=a+b", "code", "a b"},
        {"/callback?code=", "code", ""},
        {"/callback?xcode=1&code=2", "code", "2"},
        {"/callback?code=1&code=2", "code", "1"},
        {"/callback?code", "code", std::nullopt},
        {"/callback", "code", std::nullopt},
        {"/callback?a=1?code=2", "code", std::nullopt},
        {"/callback?code=%ZZ%4", "code", "%ZZ%4"},
        {"/callback?code=%FF", "code", "\xEF\xBF\xBD"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(query_param(c.target, c.name), c.expected) << c.target;
}

TEST(AuthorizeUrlTest, EncodesTheKeyAndRedirectAndKeepsOneSlash) {
    EXPECT_EQ(
        build_authorize_url("https://login.salesforce.com", "my key", oauth_redirect_uri(7878), "CH", "ST"),
        "https://login.salesforce.com/services/oauth2/"
        "authorize?response_type=code&client_id=my+key&redirect_uri="
        "http%3A%2F%2Flocalhost%3A7878%2Fcallback&code_challenge=CH&code_challenge_method=S256&state=ST");
}

TEST_F(OAuthTest, SignsInThroughTheBrowserAndIgnoresStrayConnections) {
    org_.set_token_reply_extra({{"instance_url", org_.instance_url() + "//"}});
    browser_ = [this](std::string url) {
        // What a real browser and other local programs might do first: none of it ends the sign-in.
        ::close(connect_to_callback_port());
        record_page(browser_get("/favicon.ico"));
        record_page(browser_get("/callback?code=stolen&state=not-this-one"));
        record_page(browser_get("/callback?error=access_denied&state=not-this-one"));
        record_page(browser_get("/callback?code=a%2Bb+c&state=" + state_of(url)));
    };
    auto name = sign_in(org_.instance_url() + "///");
    ASSERT_TRUE(name.ok()) << name.error().message;
    EXPECT_EQ(*name, "user@example.com");

    // The authorize address and the event that carries it.
    const std::string url = opened_url_;
    EXPECT_EQ(
        url.rfind(org_.instance_url() + "/services/oauth2/authorize?response_type=code&client_id=client+key&",
                  0),
        0u)
        << url;
    EXPECT_EQ(query_param(url, "redirect_uri"), "http://localhost:7878/callback");
    EXPECT_EQ(query_param(url, "code_challenge_method"), "S256");
    ASSERT_EQ(sink_->events.size(), 1u);
    EXPECT_EQ(sink_->events[0].first, "oauth_url_ready");
    EXPECT_EQ(sink_->events[0].second, nlohmann::json(url).dump());

    // The code exchange: the decoded code and the verifier whose hash the browser was given.
    auto token_calls = org_.requests();
    auto exchange = std::find_if(token_calls.begin(), token_calls.end(),
                                 [](const auto& r) { return r.path == "/services/oauth2/token"; });
    ASSERT_NE(exchange, token_calls.end());
    EXPECT_EQ(exchange->params.at("grant_type"), "authorization_code");
    EXPECT_EQ(exchange->params.at("client_id"), "client key");
    EXPECT_EQ(exchange->params.at("code"), "a+b c");
    EXPECT_EQ(exchange->params.at("redirect_uri"), "http://localhost:7878/callback");
    EXPECT_EQ(pkce_challenge(exchange->params.at("code_verifier")), query_param(url, "code_challenge"));
    EXPECT_EQ(exchange->params.count("client_secret"), 0u);
    EXPECT_EQ(org_.count("POST", "/services/oauth2/token"), 1u);

    auto seen = pages();
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(is_failure_page(seen[i])) << seen[i];
    EXPECT_TRUE(is_success_page(seen[3])) << seen[3];

    EXPECT_EQ(column("status"), "connected");
    EXPECT_EQ(column("username"), "user@example.com");
    EXPECT_EQ(column("instance_url"), org_.instance_url());
    // The sign-in read the identity with the new session: that tested the connection, then.
    EXPECT_NE(column("last_tested"), "<null>");
    EXPECT_EQ(column("last_tested"), column("updated_at"));
    auto bundle = parse_token_bundle(**store_->get(tokens_key(id_)));
    ASSERT_TRUE(bundle.ok());
    EXPECT_EQ(bundle->access_token, org_.last_issued_access_token());
    EXPECT_EQ(bundle->refresh_token, "refresh-1");
    EXPECT_FALSE(cancel_.signal.has_value());
}

TEST_F(OAuthTest, CallbacksWithThisAttemptsStateEndTheSignInWithTheirOutcome) {
    struct Case {
        std::string query;  // "{state}" stands for this attempt's state
        std::string message;
    };
    // clang-format off
    const Case cases[] = {
        {"error=access_denied&error_description=end+user+denied&state={state}", "Salesforce returned an error: " "/callback?error=access_denied&error_description=end+user+denied&state={state}"},
        {"state={state}", "No code in callback"},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto fill = [](std::string text, const std::string& state) {
            for (size_t at; (at = text.find("{state}")) != std::string::npos;)
                text.replace(at, 7, state);
            return text;
        };
        std::string state;
        browser_ = [&](std::string url) {
            state = state_of(url);
            record_page(browser_get("/callback?" + fill(c.query, state)));
        };
        auto result = sign_in();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, "AUTH_ERROR");
        EXPECT_EQ(result.error().message, fill(c.message, state));
        EXPECT_TRUE(is_failure_page(pages().back())) << pages().back();
        EXPECT_EQ(org_.count("POST", "/services/oauth2/token"), 0u);
        EXPECT_EQ(column("status"), "untested");
        EXPECT_FALSE(tokens_stored());
    }
}

TEST_F(OAuthTest, TheDeadlineEndsTheWaitAndFreesThePort) {
    options_.deadline = std::chrono::milliseconds(400);
    auto timed_out = sign_in();
    ASSERT_FALSE(timed_out.ok());
    EXPECT_EQ(timed_out.error().message, "Authentication timed out. Please try again.");
    EXPECT_TRUE(cancel_.signal.has_value());  // harmless: firing it reaches nobody

    // Only callbacks of another attempt came: the answer says so rather than just "timed out".
    browser_ = [this](std::string) { record_page(browser_get("/callback?code=x&state=other")); };
    auto mismatched = sign_in();
    ASSERT_FALSE(mismatched.ok());
    EXPECT_EQ(mismatched.error().message, kMismatch);
    EXPECT_EQ(column("status"), "untested");
}

TEST_F(OAuthTest, CancelEndsTheWaitAtOnce) {
    cancel_oauth(cancel_);  // nothing waiting: nothing happens
    browser_ = [this](std::string) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel_oauth(cancel_);
    };
    auto started = std::chrono::steady_clock::now();
    auto result = sign_in();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Authentication cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(connect_to_callback_port(), -1);  // the port is free again
}

TEST_F(OAuthTest, OnlyOneSignInHoldsThePort) {
    std::optional<Result<std::string>> second;
    browser_ = [&](std::string url) {
        CancelHandle* shared = &cancel_;
        OAuthOptions other = options_;
        other.open_browser = [](const std::string&) { return ok_status(); };
        second = start_salesforce_oauth(env_, db_, *shared, other, id_, org_.instance_url(), "client key");
        record_page(browser_get("/callback?code=c&state=" + state_of(url)));
    };
    auto first = sign_in();
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(second->ok());
    EXPECT_EQ(second->error().code, "AUTH_ERROR");
    EXPECT_EQ(second->error().message.rfind(
                  "Could not start authentication: port 7878 is already in use. Wait a moment "
                  "and try again, or restart Quorvel. (",
                  0),
              0u)
        << second->error().message;
}

TEST_F(OAuthTest, FailuresBeforeTheCallbackChangeNothing) {
    // An address that would carry the code over plain http to another machine.
    auto insecure = sign_in("http://login.example.com");
    ASSERT_FALSE(insecure.ok());
    EXPECT_EQ(insecure.error().code, "VALIDATION_ERROR");
    EXPECT_TRUE(opened_url_.empty());

    options_.open_browser = [](const std::string&) { return make_app_error(codes::kIo, "no browser here"); };
    auto no_browser = sign_in();
    ASSERT_FALSE(no_browser.ok());
    EXPECT_EQ(no_browser.error().message, "Failed to open browser: no browser here");
    EXPECT_EQ(connect_to_callback_port(), -1);
    EXPECT_EQ(column("status"), "untested");
}

TEST_F(OAuthTest, TokenEndpointFailuresStoreNothingAndTheBrowserIsToldSo) {
    struct Case {
        FakeReply reply;
        std::string message;
    };
    // clang-format off
    const Case cases[] = {
        {{400, R"({"error":"invalid_grant","error_description":"authentication failure"})"}, "Token exchange failed: invalid_grant: authentication failure"},
        // A page instead of an OAuth reply is told in a short text, not dumped.
        {{400, "<html><body>Bad Message 400</body></html>", "text/html"}, "Salesforce's sign-in service did not answer as expected (400 Bad Request)"},
        {{502, "<html>Bad Gateway</html>", "text/html"}, "Salesforce's sign-in service did not answer as expected (502 Bad Gateway)"},
        {{200, R"({"access_token":"a"})"}, "Token parse failed: "},
        // A token reply that names a plain-http org elsewhere: its tokens would leak on every call.
        {{200, R"({"access_token":"a","instance_url":"http://evil.example","id":"i","token_type":"Bearer"})"}, "Salesforce named an unusable instance URL: "},
    };
    // clang-format on
    size_t nth = 0;
    for (const Case& c : cases) {
        org_.script("POST", "/services/oauth2/token", ++nth, c.reply);
        browser_ = [this](std::string url) {
            record_page(browser_get("/callback?code=c&state=" + state_of(url)));
        };
        auto result = sign_in();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, "AUTH_ERROR");
        EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << result.error().message;
        EXPECT_TRUE(is_failure_page(pages().back()));
        EXPECT_FALSE(tokens_stored());
        EXPECT_EQ(column("status"), "untested");
    }
}

TEST_F(OAuthTest, TheUserNameFallsBackAndNeverFailsTheSignIn) {
    struct Case {
        std::optional<nlohmann::json> userinfo;  // none: the endpoint fails
        std::string name;
    };
    // clang-format off
    const Case cases[] = {
        {nlohmann::json{{"email", "e@x.com"}, {"name", "Eve"}}, "e@x.com"},
        {nlohmann::json{{"name", "Eve"}}, "Eve"},
        {nlohmann::json::object(), "Unknown"},
        {std::nullopt, "Unknown"},
    };
    // clang-format on
    size_t nth = 0;
    for (const Case& c : cases) {
        ++nth;
        if (c.userinfo)
            org_.set_userinfo(*c.userinfo);
        else
            org_.script("GET", "/services/oauth2/userinfo", nth, {500, "<html>down</html>", "text/html"});
        browser_ = [this](std::string url) {
            record_page(browser_get("/callback?code=c&state=" + state_of(url)));
        };
        auto result = sign_in();
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(*result, c.name);
        EXPECT_EQ(column("username"), c.name);
        EXPECT_EQ(column("status"), "connected");
        EXPECT_TRUE(tokens_stored());
        EXPECT_TRUE(is_success_page(pages().back()));
    }
}

TEST_F(OAuthTest, ASignInThatOutlivesItsConnectionStoresNoTokens) {
    browser_ = [this](std::string url) {
        {
            auto guard = lock_db(db_);
            (void)db_execute(*guard, "DELETE FROM connections WHERE id = ?1", {SqlValue(id_)});
        }
        record_page(browser_get("/callback?code=c&state=" + state_of(url)));
    };
    auto result = sign_in();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "AUTH_ERROR");
    EXPECT_FALSE(tokens_stored());
    EXPECT_TRUE(is_failure_page(pages().back()));
}

TEST_F(OAuthTest, ABusyPortIsReportedWithTheSystemsText) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;  // earlier tests' connections may linger in TIME_WAIT
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kOAuthPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    auto result = sign_in();
    ::close(fd);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("port 7878 is already in use"), std::string::npos);
    EXPECT_NE(result.error().message.find("Address already in use"), std::string::npos);
    EXPECT_TRUE(opened_url_.empty());
    EXPECT_FALSE(cancel_.signal.has_value());
}

// A browser that tries ::1 first (as Chromium does for "localhost") reaches this sign-in, not whoever
// else listens there.
TEST_F(OAuthTest, TheCallbackIsTakenOnEveryAddressLocalhostNames) {
    if (const char* why = why_no_ipv6_loopback()) GTEST_SKIP() << why;
    browser_ = [this](std::string url) {
        record_page(browser_get("/favicon.ico"));
        record_page(browser_get("/callback?code=c6&state=" + state_of(url), true));
    };
    auto name = sign_in();
    ASSERT_TRUE(name.ok()) << name.error().message;
    auto seen = pages();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(is_failure_page(seen[0])) << seen[0];
    EXPECT_TRUE(is_success_page(seen[1])) << seen[1];
    EXPECT_EQ(connect_to_callback_port_v6(), -1);  // freed with the other address
}

TEST_F(OAuthTest, AnotherUsersListenerOnTheOtherAddressStopsTheSignInBeforeTheBrowserOpens) {
    if (const char* why = why_no_ipv6_loopback()) GTEST_SKIP() << why;
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "listening as a second user (uid 65534) needs root and /usr/bin/setpriv";
    // Another account on the machine holds [::1]:7878, waiting for the code a browser would bring there.
    const pid_t other = testing::spawn_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                "--clear-groups", "--", "/usr/bin/python3", "-c",
                                                "import socket, time\n"
                                                "s = socket.socket(socket.AF_INET6)\n"
                                                "s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
                                                "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                                "s.bind(('::1', 7878))\n"
                                                "s.listen()\n"
                                                "time.sleep(30)\n"});
    ASSERT_GT(other, 0);
    bool listening = false;
    for (int i = 0; i < 200 && !listening; ++i) {
        const int fd = connect_to_callback_port_v6();
        listening = fd >= 0;
        if (fd >= 0) ::close(fd);
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    auto result = listening ? sign_in() : Result<std::string>(make_app_error(codes::kAuth, "no listener"));
    ::kill(other, SIGKILL);
    (void)testing::wait_for_process(other);
    ASSERT_TRUE(listening) << "the other user's listener did not start";
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "AUTH_ERROR");
    EXPECT_NE(result.error().message.find("port 7878 is already in use"), std::string::npos)
        << result.error().message;
    EXPECT_NE(result.error().message.find("(::1: Address already in use"), std::string::npos)
        << result.error().message;
    EXPECT_TRUE(opened_url_.empty());
    EXPECT_EQ(connect_to_callback_port(), -1);  // 127.0.0.1 was let go again
}

}  // namespace
}  // namespace quorvel
