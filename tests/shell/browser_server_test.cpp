// Browser mode over real loopback HTTP: token, Host and Origin checks, the /ipc status codes, and
// events on /events in emit order.
#include "shell/browser_server.h"
#include "support/page_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

namespace quorvel {
namespace {

// Runs browser mode on a real port for each test and talks to it through an httplib client,
// comparing status codes, headers and whole bodies. SetUp registers two commands, starts the
// PageServer that owns the BrowserServer, and then builds the client from the port that start
// gave. Requests to /ipc and /files carry the session token in the Authorization header, /events
// takes it in the query, and the page needs none. The event test adds a second client on its own
// thread, because reading the stream blocks for as long as it stays open.
class BrowserModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The text argument is declared, so a call without it fails while the arguments are
        // decoded and this body does not run. With {"text":"a"} the answer is {"echo":"a"}.
        served_.registry().add({"echo_args",
                                CommandMode::Sync,
                                {arg("text", ArgType::text())},
                                [](CommandContext& ctx) -> Result<OrderedJson> {
                                    return OrderedJson{{"echo", ctx.text("text")}};
                                }});
        // Gives the tests a command whose arguments decode but whose body returns an error, so
        // that the error object sent with status 400 can be compared whole.
        served_.registry().add(
            {"always_fails", CommandMode::Async, {}, [](CommandContext&) -> Result<OrderedJson> {
                 return make_app_error(codes::kValidation, "nope");
             }});
        // A failure here makes googletest skip the test body, but TearDown still runs and calls
        // stop().
        ASSERT_TRUE(served_.start());
        server_ = &served_.server();
        port_ = served_.port();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // After 10 s without data the call returns an empty result, which the assertions on res
        // report, instead of hanging the run.
        client_->set_read_timeout(10, 0);
    }
    void TearDown() override { served_.stop(); }

    httplib::Headers auth() const { return {{"Authorization", "Bearer " + server_->token()}}; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    quorvel::testing::PageServer served_;
    // Points into served_, so it must not be used after served_ is gone.
    BrowserServer* server_ = nullptr;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
};

TEST_F(BrowserModeTest, PrintsItsAddressWithAUrlSafeToken) {
    EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + server_->token());
    // 43 characters of 6 bits hold 258 bits, the fewest that cover 256: 42 of them carry 252 bits
    // and the last one the remaining 4.
    EXPECT_EQ(server_->token().size(), 43u);  // 32 bytes, base64url without padding
    // The tests put the token into a query string without escaping it, which works because none of
    // these characters has a meaning of its own there.
    EXPECT_EQ(server_->token().find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // Fails if the token were a fixed value, which the length and alphabet checks above would not
    // notice.
    EXPECT_NE(make_session_token(), server_->token());
}

TEST_F(BrowserModeTest, RefusesRequestsWithoutTheTokenOrFromAnotherHostOrOrigin) {
    const std::string token = server_->token();
    const std::string own = "http://127.0.0.1:" + std::to_string(port_);
    // The token with its first letter changed: a fixed letter would be the token itself one time in 64.
    const std::string wrong = (token[0] == 'x' ? "y" : "x") + token.substr(1);
    // The POST rows differ from an accepted call in the token or in one header, so a 403 points at
    // that one check. The page row carries no token because the page asks for none, which leaves
    // its Host as the reason for the refusal.
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string path;
        bool post;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"no token", {}, "/ipc/echo_args", true},
        {"wrong token", {{"Authorization", "Bearer " + wrong}}, "/ipc/echo_args", true},
        {"token of another length", {{"Authorization", "Bearer " + token + "x"}}, "/ipc/echo_args", true},
        {"token only in the query", {}, "/ipc/echo_args?token=" + token, true},
        {"wrong Host", {{"Authorization", "Bearer " + token}, {"Host", "evil.example:" + std::to_string(port_)}}, "/ipc/echo_args", true},
        {"Host with another port", {{"Authorization", "Bearer " + token}, {"Host", "127.0.0.1:1"}}, "/ipc/echo_args", true},
        {"foreign Origin", {{"Authorization", "Bearer " + token}, {"Origin", "http://evil.example"}}, "/ipc/echo_args", true},
        {"https Origin", {{"Authorization", "Bearer " + token}, {"Origin", "https://127.0.0.1:" + std::to_string(port_)}}, "/ipc/echo_args", true},
        {"page from another Host", {{"Host", "evil.example"}}, "/", false},
        {"events without token", {}, "/events", false},
        {"events with wrong token", {}, "/events?token=wrong", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto res = c.post ? client_->Post(c.path.c_str(), c.headers, "{\"text\":\"a\"}", "application/json")
                          : client_->Get(c.path.c_str(), c.headers);
        // A refusal has to be an HTTP answer. A dropped connection gives an empty result and fails
        // here, before the status is read.
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 403) << c.what;
    }
    // The counterpart to the refused rows: the same body and token pass with the server's own
    // Origin, so the 403s above do not come from the request itself.
    auto own_origin = client_->Post("/ipc/echo_args", {{"Authorization", "Bearer " + token}, {"Origin", own}},
                                    "{\"text\":\"a\"}", "application/json");
    ASSERT_TRUE(own_origin);
    EXPECT_EQ(own_origin->status, 200);
    auto localhost =
        client_->Post("/ipc/echo_args",
                      {{"Authorization", "Bearer " + token}, {"Host", "localhost:" + std::to_string(port_)}},
                      "{\"text\":\"a\"}", "application/json");
    ASSERT_TRUE(localhost);
    EXPECT_EQ(localhost->status, 200);
}

TEST_F(BrowserModeTest, ServesThePageWithoutTokenAndWithThePolicy) {
    // A path other than / gets the same page, and the request carries no Authorization header.
    auto res = client_->Get("/data");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, served_.page());
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
    // The expected value comes from the function itself, so this shows that the header is sent,
    // not what the policy says.
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), content_security_policy({}));
}

TEST_F(BrowserModeTest, ServesTheStoredCodingOnceWithoutCompressingItAgain) {
    // Otherwise httplib would unpack the body, and it could not be compared with the stored
    // compressed bytes.
    client_->set_decompress(false);
    struct Case {
        const char* accept;
        const char* coding;
        std::string body;
    };
    // clang-format off
    const Case cases[] = {
        {"gzip, deflate, br", "br",   served_.brotli_page()},
        {"gzip",              "gzip", served_.gzip_page()},
        {"identity",          "",     served_.page()},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Brotli wins when the client accepts both codings, gzip is used when it is the one
        // offered, and identity gets the plain page.
        auto res = client_->Get("/", {{"Accept-Encoding", c.accept}});
        ASSERT_TRUE(res) << c.accept;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Encoding"), c.coding) << c.accept;
        // get_header_value gives an empty string for a missing header too, so the count tells
        // absent from empty. It also catches the header being sent twice. For identity, coding[0]
        // is the terminating zero and the expected count is 0.
        EXPECT_EQ(res->get_header_value_count("Content-Encoding"), c.coding[0] ? 1u : 0u) << c.accept;
        // Expected on the plain answer too, since a cache must keep the variants apart whichever
        // one it stored first.
        EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
        EXPECT_EQ(res->body, c.body) << c.accept;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
        EXPECT_EQ(res->get_header_value("Content-Security-Policy"), content_security_policy({}));
    }
}

TEST_F(BrowserModeTest, ListsFoldersForTheTokenOnly) {
    EXPECT_EQ(client_->Get("/files?path=/")->status, 403);
    auto root = client_->Get("/files?path=/", auth());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 200);
    EXPECT_EQ(root->get_header_value("Content-Type"), "application/json");
    auto listing = nlohmann::json::parse(root->body);
    EXPECT_EQ(listing["path"], "/");
    // The root has no folder above it, which the listing gives as JSON null and not as an empty
    // string or "/" again.
    EXPECT_TRUE(listing["parent"].is_null());
    auto refused = client_->Get("/files?path=relative", auth());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    // The refusal is sent as a JSON string, so the quotes are part of the body.
    EXPECT_EQ(refused->body, "\"Give the full path of a folder, starting with /\"");
}

TEST_F(BrowserModeTest, CommandCallsAnswer200400And404) {
    struct Case {
        std::string path, body;
        int status;
        std::string expected;     // the whole answer; empty: not compared
        std::string contains;     // a part of the answer; empty: not looked for
        std::string prefix = {};  // how the answer begins; empty: not looked at
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"/ipc/echo_args", "{\"text\":\"héllo\"}", 200, "{\"echo\":\"héllo\"}", ""},
        {"/ipc/always_fails", "{}", 400, "{\"code\":\"VALIDATION_ERROR\",\"message\":\"nope\"}", ""},
        // Undecodable arguments are rejected with a text.
        {"/ipc/echo_args", "{}", 400, "", "", "\""},
        {"/ipc/echo_args", "{text", 400, "\"The request body is not valid JSON\"", ""},
        {"/ipc/x", "{}", 404, "\"Command x not found\"", ""},
        {"/ipc/plugin:app.version", "{}", 200, "\"0.3.4\"", ""},
        {"/ipc/plugin:dialog.open", "{}", 400, "", ""},
        {"/ipc/plugin:opener.open_url", "{\"url\":\"file:///etc/passwd\"}", 400, "", "Only http, https, mailto and tel"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A command's result gives 200, an unknown name 404, and a failing command, undecodable
        // arguments or a malformed body 400.
        auto res = client_->Post(c.path, auth(), c.body, "application/json");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
        if (!c.expected.empty()) {
            EXPECT_EQ(res->body, c.expected) << c.path;
        }
        if (!c.prefix.empty()) {
            // rfind with position 0 can match at the very start alone, so this means "begins
            // with". The row that uses it expects a quote, meaning a JSON string and not an error
            // object.
            EXPECT_EQ(res->body.rfind(c.prefix, 0), 0u) << res->body;
        }
        if (!c.contains.empty()) {
            EXPECT_NE(res->body.find(c.contains), std::string::npos) << res->body;
        }
    }
}

TEST_F(BrowserModeTest, AnswersCommandsUncompressedWhateverTheClientAccepts) {
    client_->set_decompress(false);
    // Long and repetitive, so a server that compressed its answers would have every reason to do
    // it here.
    const std::string text(100000, 'q');
    for (const char* accept : {"gzip, deflate, br", "gzip", "identity"}) {
        httplib::Headers headers = auth();
        headers.emplace("Accept-Encoding", accept);
        auto res = client_->Post("/ipc/echo_args", headers, nlohmann::json{{"text", text}}.dump(),
                                 "application/json");
        ASSERT_TRUE(res) << accept;
        EXPECT_EQ(res->status, 200);
        EXPECT_FALSE(res->has_header("Content-Encoding")) << accept;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        // The 11 extra bytes are the 9 of {"echo":" and the 2 of "}, so 100000 letters give
        // 100011.
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(text.size() + 11));
        EXPECT_EQ(res->body, "{\"echo\":\"" + text + "\"}") << accept;
    }
}

TEST_F(BrowserModeTest, EventsArriveOnTheStreamInEmitOrder) {
    std::string received;
    // Guards received and content_type, which the reader thread writes and the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> done{false};
    std::string content_type;
    std::thread reader([&] {
        httplib::Client events("127.0.0.1", port_);
        events.set_read_timeout(20, 0);
        // The token travels in the query here and no Authorization header is sent, while /ipc
        // refuses a token given that way.
        std::string path = "/events?token=" + server_->token();
        events.Get(
            path.c_str(),
            [&](const httplib::Response& response) {
                std::lock_guard lock(mutex);
                content_type = response.get_header_value("Content-Type");
                return true;
            },
            [&](const char* data, size_t length) {
                std::lock_guard lock(mutex);
                received.append(data, length);
                changed.notify_all();
                // Returning false ends the Get, but this runs when data arrives, so setting done
                // has no effect until one more event comes.
                return !done.load();
            });
    });
    // Checks the text before it sleeps, so an event that came earlier is not missed. Returns false
    // after 10 s.
    auto wait_for = [&](const std::string& text) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return received.find(text) != std::string::npos; });
    };
    // Waits until the stream is open, so that the first event is not emitted before there is a
    // reader. A line starting with a colon is a comment in an event stream.
    ASSERT_TRUE(wait_for(": connected"));
    ASSERT_TRUE(emit_str_event(served_.app(), "connection:expired", "abc").ok());
    ASSERT_TRUE(
        emit_json_event(served_.app(), "knowledge:progress", OrderedJson{{"done", 1}, {"total", 3}}).ok());
    // A name with a space is refused, and the exact comparison below shows that nothing of it
    // reached the stream.
    EXPECT_FALSE(emit_str_event(served_.app(), "bad name", "x").ok());
    ASSERT_TRUE(emit_str_event(served_.app(), "data_pool:synced", "p1").ok());
    EXPECT_TRUE(wait_for("p1"));
    done = true;
    {
        // The lock must be released before the last emit and the join: the reader takes the same
        // mutex for the last event, and joining while holding it would never return.
        std::lock_guard lock(mutex);
        EXPECT_EQ(content_type, "text/event-stream");
        // Cuts off the opening comment, then compares the rest whole, so order, framing and the
        // JSON quoting of string payloads are checked together.
        EXPECT_EQ(received.substr(received.find("event:")),
                  "event: connection:expired\ndata: \"abc\"\n\n"
                  "event: knowledge:progress\ndata: {\"done\":1,\"total\":3}\n\n"
                  "event: data_pool:synced\ndata: \"p1\"\n\n");
    }
    ASSERT_TRUE(emit_str_event(served_.app(), "data_pool:synced", "p2").ok());  // ends the reader's stream
    reader.join();
}

}  // namespace
}  // namespace quorvel
