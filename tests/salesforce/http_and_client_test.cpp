// The HTTP layer and the request rules: encoding, status texts, header checks, timeouts, the REST base,
// instance URL checks, and the 401 → forced refresh → resend path with its session-expiry end.
#include "fixture.h"

namespace quorvel::testing {
namespace {

// A space becomes a plus sign, while letters, digits and the four marks * - . _ stay as they are.
// Other bytes turn into a percent sign and two capital hex digits, one byte at a time, so the
// two-byte é gives %C3%A9. A literal plus must become %2B, or it would read back as a space.
TEST(HttpTest, FormEncodingKeepsUnreservedBytesAndEscapesTheRest) {
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"SELECT Id, Name FROM Account", "SELECT+Id%2C+Name+FROM+Account"},
        {"Name = 'a&b!'", "Name+%3D+%27a%26b%21%27"},
        {"*-._azAZ09", "*-._azAZ09"},
        {"\xC3\xA9", "%C3%A9"},
        {"a/b?c#d+e", "a%2Fb%3Fc%23d%2Be"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;
}

// A code without a known phrase still gives its number, followed by a fixed placeholder.
TEST(HttpTest, StatusTextCarriesTheReasonPhrase) {
    EXPECT_EQ(status_text(400), "400 Bad Request");
    EXPECT_EQ(status_text(403), "403 Forbidden");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(HttpTest, InvalidHeaderFailsWhenSentAndKeepsTheTokenOutOfTheText) {
    FakeSalesforceOrg org;
    auto client = make_curl_http_client();
    HttpRequest request;
    request.url = org.instance_url() + "/services/data/";
    // A space is not allowed in a header name. Adding the header reports nothing; the error comes
    // from send(), before the org sees a request.
    add_request_header(request, "Bad Name", "x");
    auto sent = client->send(request);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(org.requests().size(), 0u);

    HttpRequest with_token;
    with_token.url = org.instance_url() + "/services/data/";
    // The line break inside the token would end the Authorization header and begin a second one.
    // The request is refused unsent, and the error text must not repeat the token, since such
    // texts can end up in messages.
    add_bearer_auth(with_token, "secret\r\nInjected: 1");
    auto refused = client->send(with_token);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message.find("secret"), std::string::npos);
    EXPECT_EQ(org.requests().size(), 0u);
}

TEST(HttpTest, ServerThatNeverAnswersEndsWithinTheTotalTimeout) {
    FakeSalesforceOrg org;
    org.script("GET", "/services/data/", 1,
               FakeReply{200, "[]", "application/json", std::chrono::seconds(30)});
    // The org holds its reply for 30 seconds, far beyond both limits set here.
    auto client = make_curl_http_client({std::chrono::milliseconds(1000), std::chrono::milliseconds(300), 0});
    HttpRequest request;
    request.url = org.instance_url() + "/services/data/";
    auto started = std::chrono::steady_clock::now();
    auto sent = client->send(request);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(sent.ok());
    // Five seconds leaves a slow machine ample room over the 300 ms limit, yet is far less than
    // the 30 seconds a client without a working timeout would wait.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(HttpTest, ReplyStatusHeadersAndBodyComeBack) {
    FakeSalesforceOrg org;
    // The byte FF cannot occur in UTF-8. The text reader replaces it with U+FFFD, the bytes EF BF
    // BD, instead of failing. A 418 is likewise a normal result for send(), which leaves judging
    // the status to its caller.
    org.script("GET", "/x", 1, FakeReply{418, "body\xff", "text/plain", {}});
    auto client = make_curl_http_client();
    HttpRequest request;
    request.url = org.instance_url() + "/x";
    auto sent = client->send(request);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    EXPECT_EQ(sent->status, 418);
    EXPECT_EQ(sent->header("content-type").value_or(""), "text/plain");
    EXPECT_EQ(read_response_text(*sent), "body\xEF\xBF\xBD");
}

// A 3 MB body of declared length, fetched uncompressed; cut at `limit` when one is given.
Result<HttpResponse> fetch_declared_body(const std::string& body,
                                         std::optional<size_t> limit = std::nullopt) {
    FakeSalesforceOrg org;
    org.script("GET", "/big", 1, FakeReply{200, body, "application/json", {}});
    auto client = make_curl_http_client();
    HttpRequest request;
    request.url = org.instance_url() + "/big";
    // In a compressed reply the declared length would be that of the compressed bytes, and the
    // reservation could not be compared with the body.
    add_request_header(request, "Accept-Encoding", "identity");
    request.max_body_bytes = limit;
    // Cutting is switched on only together with a limit; without one the whole body is fetched.
    request.truncate_body = limit.has_value();
    return client->send(request);
}

// An uncompressed body of declared length is held in one piece sized for it, with the JSON parser's padding
// after it, so that it is neither copied as it grows nor when it is parsed.
TEST(HttpTest, ABodyOfDeclaredLengthIsReservedWithRoomForParserPadding) {
    const std::string body(3'000'000, 'x');
    auto sent = fetch_declared_body(body);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    ASSERT_EQ(sent->body, body);
    // The lower bound is 3,000,064 bytes, the body plus 64 of padding. The upper bound of
    // 3,750,000 catches a buffer that grew by doubling, which from a power of two would end at
    // 4,194,304.
    EXPECT_GE(sent->body.capacity(), body.size() + 64);
    EXPECT_LT(sent->body.capacity(), body.size() + body.size() / 4);
}

// A reply cut at the request's own limit reserves no more than that limit, whatever length it declares.
TEST(HttpTest, ACutBodyReservesNoMoreThanItsLimit) {
    const std::string body(3'000'000, 'x');
    auto sent = fetch_declared_body(body, 64 * 1024);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    // Reaching the limit is a success here: the caller gets the first 65,536 bytes. Capacity must
    // stay below 131,072, although the reply declares 3,000,000.
    EXPECT_EQ(sent->body, body.substr(0, 64 * 1024));
    EXPECT_LT(sent->body.capacity(), 2u * 64 * 1024);
}

// A callback that cannot go on (here a check of the reply that finds no memory) ends the transfer with
// an error rather than throwing through libcurl, and the client serves the next request.
TEST(HttpTest, AnAllocationFailureInACallbackEndsTheRequestWithAnError) {
    FakeSalesforceOrg org;
    // Scripted for the second turn, because the request whose check throws also reaches the org
    // and uses up the first.
    org.script("GET", "/x", 2, FakeReply{200, "[]", "application/json", {}});
    auto client = make_curl_http_client();
    HttpRequest request;
    request.url = org.instance_url() + "/x";
    request.check_reply = [](int, const std::vector<std::pair<std::string, std::string>>&) -> Status {
        throw std::bad_alloc();
    };
    // exchange() hands back the response and the failure as separate parts, so the test can see
    // that no partial response is left beside the error.
    auto sent = client->exchange(request);
    ASSERT_FALSE(sent.response.has_value());
    EXPECT_EQ(sent.failure.error.message, "the reply was too large for the memory left to hold it");
    // The same request object is sent again, so the throwing check has to be removed first.
    request.check_reply = nullptr;
    auto again = client->send(request);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->body, "[]");
}

// Stripping the slashes keeps the joined path from containing a double slash, whichever way the
// instance URL was stored.
TEST(ClientTest, RestBaseDropsEveryTrailingSlash) {
    EXPECT_EQ(api_base_url("https://x.my.salesforce.com"), "https://x.my.salesforce.com/services/data/v62.0");
    EXPECT_EQ(api_base_url("https://x.my.salesforce.com///"),
              "https://x.my.salesforce.com/services/data/v62.0");
}

TEST(ClientTest, InstanceUrlsMustBeHttpsExceptOnLoopback) {
    struct Case {
        const char* url;
        bool ok;
        bool loopback;  // plain http to this machine
    };
    // clang-format off
    const Case cases[] = {
        {"https://acme.my.salesforce.com", true, false},
        {"https://acme.my.salesforce.com/", true, false},
        {"https://127.0.0.1:8443", true, false},
        {"http://127.0.0.1:8080", true, true},
        {"HTTP://LocalHost:1/services/data/v62.0/query?q=x", true, true},
        {"http://localhost:1", true, true},
        {"http://[::1]:99", true, true},
        {"http://acme.my.salesforce.com", false, false},
        {"ftp://acme.example.com", false, false},
        {"acme.my.salesforce.com", false, false},
        {"http://127.0.0.1@evil.com", false, false},
        {"http://evil.com@127.0.0.1", false, false},
        {"https://", false, false},
        {"http://127.0.0.1.evil.com", false, false},
        {"https://acme.com/ x", false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto status = validate_instance_url(c.url);
        EXPECT_EQ(status.ok(), c.ok) << c.url;
        // The error may be read only when the check failed, hence the guard.
        if (!status.ok()) {
            EXPECT_EQ(status.error().code, "VALIDATION_ERROR");
        }
        EXPECT_EQ(is_loopback_http_url(c.url), c.loopback) << c.url;
    }
}

TEST(ClientTest, OnlyAnOrgOnThisMachineIsAskedForUncompressedReplies) {
    // The placeholder stands for a request that sets no Accept-Encoding of its own, which tells
    // that apart from a header with some value.
    auto encoding = [](const HttpRequest& request) -> std::string {
        for (const auto& header : request.headers)
            if (header.name == "Accept-Encoding") return header.value;
        return "(client default)";
    };
    EXPECT_EQ(encoding(make_json_request("GET", "https://acme.my.salesforce.com/services/data/", "t")),
              "(client default)");
    EXPECT_EQ(encoding(make_json_request("GET", "http://127.0.0.1:8080/services/data/", "t")), "identity");
}

class SendAuthorizedTest : public SalesforceTest {
  protected:
    // Takes the steps of a real call: fetch a valid token, then send through send_authorized(). If
    // no token can be had, its error is returned and the limits path is not requested.
    Result<HttpResponse> get_base() {
        auto auth = get_valid_token(env_, db_, id_);
        if (!auth.ok()) return auth.error();
        // Kept in a member because send_authorized() updates it after a refresh, and tests look at
        // the token it holds afterwards.
        auth_ = *auth;
        std::string url = api_base_url(auth_.instance_url) + "/limits/";
        // The request is built by a callback that receives the token, so a resend gets a newly
        // built request with the new token instead of the refused one.
        return send_authorized(env_, auth_, "Limits", [&](const std::string& token) {
            return make_json_request("GET", url, token);
        });
    }
    ConnectionAuth auth_;
};

TEST_F(SendAuthorizedTest, RequestCarriesBearerAndAcceptOnly) {
    connect();
    auto response = get_base();
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    auto request = org_.requests().back();
    EXPECT_EQ(request.header("Authorization"), "Bearer good-token");
    EXPECT_EQ(request.header("Accept"), "application/json");
    // A header that was not sent reads as an empty string; this GET has no body and so declares no
    // content type.
    EXPECT_EQ(request.header("Content-Type"), "");
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
}

// Only the first turn is scripted as a 401, so the resend gets the org's normal reply. The new
// token must then be found in three places: the resent request, auth_ and the keyring. The refresh
// token has to survive the rewrite of the bundle, or the next refresh would have nothing to use.
TEST_F(SendAuthorizedTest, UnauthorizedOnceRefreshesAndResendsWithTheNewToken) {
    connect();
    org_.script("GET", "/services/data/v62.0/limits/", 1, FakeReply{401, "[]", "application/json", {}});
    auto response = get_base();
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    std::string fresh = org_.last_issued_access_token();
    EXPECT_EQ(org_.requests().back().bearer_token(), fresh);
    EXPECT_EQ(auth_.access_token, fresh);
    EXPECT_EQ(stored_bundle().access_token, fresh);
    EXPECT_EQ(stored_bundle().refresh_token, "refresh-0");
    EXPECT_EQ(org_.count("POST", "/services/oauth2/token"), 1u);
}

TEST_F(SendAuthorizedTest, SecondUnauthorizedMarksTheRowBeforeAnnouncingIt) {
    connect();
    org_.script("GET", "/services/data/v62.0/limits/", 1, FakeReply{401, "[]", "application/json", {}});
    // The second 401 answers the resend made with a newly issued token, so another refresh would
    // not help and the session is given up.
    org_.script("GET", "/services/data/v62.0/limits/", 2, FakeReply{401, "[]", "application/json", {}});
    auto response = get_base();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().code, "SESSION_EXPIRED");
    EXPECT_EQ(response.error().message,
              "Salesforce has signed out \"Production\". Reconnect it to carry on.");
    EXPECT_EQ(status_of(id_), "error");
    auto events = sink_->snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "connection:expired");
    EXPECT_EQ(events[0].payload, nlohmann::json(id_).dump());
    // The sink read the row while the event was being delivered. Seeing "error" there proves that
    // the row was written first, so a listener that reloads the connection finds the new status.
    EXPECT_EQ(events[0].status_at_delivery, "error");
    // The refreshed tokens stay stored.
    EXPECT_EQ(stored_bundle().access_token, org_.last_issued_access_token());
}

TEST_F(SendAuthorizedTest, FailedResendIsATransportErrorAndLeavesTheStatus) {
    connect();
    org_.script("GET", "/services/data/v62.0/limits/", 1, FakeReply{401, "[]", "application/json", {}});
    // The resend is held for 20 seconds, past the fixture's client limits, so it ends without a
    // reply. That says nothing about the session, so the row stays connected and no sign-in is
    // demanded. The error begins with the label given to send_authorized().
    org_.script("GET", "/services/data/v62.0/limits/", 2,
                FakeReply{200, "{}", "application/json", std::chrono::seconds(20)});
    auto response = get_base();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().code, "API_ERROR");
    EXPECT_EQ(response.error().message.rfind("Limits request failed: ", 0), 0u) << response.error().message;
    EXPECT_EQ(status_of(id_), "connected");
}

TEST_F(SendAuthorizedTest, OtherFailureStatusesAreNeverRetried) {
    connect();
    for (int status : {403, 404, 500}) {
        size_t before = org_.requests().size();
        // Each pass replaces the handler for this path, and the request total may grow by just
        // one, which rules out both a resend and a token refresh.
        org_.on("GET", "/services/data/v62.0/limits/", [status](const RecordedRequest&) {
            return FakeReply{status, "[]", "application/json", {}};
        });
        auto response = get_base();
        // These statuses come back as ordinary responses, so it is for the caller to turn them
        // into errors.
        ASSERT_TRUE(response.ok());
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(org_.requests().size(), before + 1);
    }
    EXPECT_EQ(status_of(id_), "connected");
    EXPECT_TRUE(sink_->snapshot().empty());
}

// With no row there is no name to quote, so the message speaks of "this org". The expiry event is
// still sent once.
TEST_F(SendAuthorizedTest, SessionExpiryOfADeletedRowUsesTheNamelessMessage) {
    auto error = mark_session_expired(env_, db_, "no-such-row");
    EXPECT_EQ(error.code, "SESSION_EXPIRED");
    EXPECT_EQ(error.message, "Salesforce has signed out this org. Reconnect it to carry on.");
    ASSERT_EQ(sink_->snapshot().size(), 1u);
}

}  // namespace
}  // namespace quorvel::testing
