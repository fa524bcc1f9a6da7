// A token refresh that hangs or fails: the callers queued behind it share its outcome in about one
// wait and the token endpoint is asked once; a later call asks again; and neither the refresh nor the
// wait for it holds a pool thread that other work needs.
#include "fixture.h"

#include "core/runtime.h"

#include <future>
#include <thread>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTokenPath = "/services/oauth2/token";

// Every request's own time limit cut to `limit`, so that a token call to an endpoint that never answers
// times out within the test.
class ShortLimitClient : public HttpClient {
  public:
    ShortLimitClient(std::shared_ptr<HttpClient> inner, std::chrono::milliseconds limit)
        : inner_(std::move(inner)), limit_(limit) {}
    Result<HttpResponse> send(const HttpRequest& request) override {
        HttpRequest limited = request;
        limited.total_timeout = limit_;
        return inner_->send(limited);
    }

  private:
    std::shared_ptr<HttpClient> inner_;
    std::chrono::milliseconds limit_;
};

class RefreshWaitTest : public SalesforceTest {
  protected:
    void SetUp() override {
        SalesforceTest::SetUp();
        env_.http = std::make_shared<ShortLimitClient>(env_.http, kWait);
    }

    // A connection whose token expires in ten seconds, so that its next use refreshes.
    std::string expiring_connection(const std::string& suffix) {
        const std::string id = id_ + "-" + suffix;
        add_connection(id, org_.instance_url());
        EXPECT_TRUE(store_token_bundle(env_, id, {"old-token", "refresh-0", now_ + 10}).ok());
        return id;
    }

    TokenBundle stored_bundle_of(const std::string& id) {
        auto text = store_->inner->get(tokens_key(id));
        if (!text.ok() || !text.value()) return {};
        auto bundle = parse_token_bundle(**text);
        return bundle.ok() ? *bundle : TokenBundle{};
    }

    static constexpr auto kWait = 500ms;
};

// Caller 0 starts the refresh; the others arrive while it is under way, half of them through
// get_valid_token and half through force_refresh_token for the token the org rejected.
TEST_F(RefreshWaitTest, CallersQueuedBehindAFailingRefreshShareItsFailure) {
    struct Case {
        const char* what;
        FakeReply reply;
        const char* code;
        std::string message;  // the message, or how it begins
        bool expires_session;
        std::chrono::milliseconds lasts;  // how long one refresh takes
    };
    constexpr auto kReplyWait = kWait / 2;
    // clang-format off
    const Case cases[] = {
        {"an endpoint that never answers", {200, "", "text/plain", 20s}, "AUTH_ERROR", "Refresh request failed: ", false, kWait},
        {"a connection dropped after a wait", {200, "", "text/plain", kReplyWait, true}, "AUTH_ERROR", "Refresh request failed: ", false, kReplyWait},
        {"a 503 after a wait", {503, "down", "text/plain", kReplyWait}, "API_ERROR", "Salesforce's sign-in service did not answer as expected (503 Service Unavailable)", false, kReplyWait},
        {"a refusal after a wait", {400, R"({"error":"invalid_grant"})", "application/json", kReplyWait}, "SESSION_EXPIRED", "Salesforce has signed out \"Production\". Reconnect it to carry on.", true, kReplyWait},
    };
    // clang-format on
    constexpr size_t kCallers = 6;
    size_t case_number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = expiring_connection(std::to_string(++case_number));
        const size_t before = org_.count("POST", kTokenPath);
        // Every refresh until the callers are done fails this way.
        for (size_t n = 1; n <= kCallers; ++n)
            org_.script("POST", kTokenPath, before + n, c.reply);
        const size_t events_before = sink_->snapshot().size();

        const auto started = std::chrono::steady_clock::now();
        std::vector<std::future<Result<std::string>>> callers;
        auto start_caller = [&](size_t i) {
            callers.push_back(std::async(std::launch::async, [this, id, i]() -> Result<std::string> {
                if (i % 2 == 1) return force_refresh_token(env_, db_, id, "old-token");
                QV_TRY_ASSIGN(ConnectionAuth auth, get_valid_token(env_, db_, id));
                return auth.access_token;
            }));
        };
        start_caller(0);
        ASSERT_TRUE(org_.wait_for_count("POST", kTokenPath, before + 1));
        for (size_t i = 1; i < kCallers; ++i)
            start_caller(i);
        for (auto& caller : callers) {
            Result<std::string> outcome = caller.get();
            ASSERT_FALSE(outcome.ok()) << *outcome;
            EXPECT_EQ(outcome.error().code, c.code);
            EXPECT_EQ(outcome.error().message.substr(0, c.message.size()), c.message);
        }
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(org_.count("POST", kTokenPath), before + 1);
        EXPECT_LT(took, 3 * c.lasts) << "the callers waited for refreshes of their own";
        EXPECT_EQ(sink_->snapshot().size(), events_before + (c.expires_session ? 1 : 0));

        // A call that comes after the failed refresh has ended asks again.
        org_.script("POST", kTokenPath, before + 2, token_grant_reply("after-" + id, org_.instance_url()));
        auto later = get_valid_token(env_, db_, id);
        ASSERT_TRUE(later.ok()) << later.error().message;
        EXPECT_EQ(later->access_token, "after-" + id);
        EXPECT_EQ(org_.count("POST", kTokenPath), before + 2);
    }
}

TEST_F(RefreshWaitTest, CallersQueuedBehindASlowRefreshShareItsToken) {
    const std::string id = expiring_connection("slow");
    const size_t before = org_.count("POST", kTokenPath);
    FakeReply slow = token_grant_reply("shared-token", org_.instance_url());
    slow.delay = kWait / 2;
    org_.script("POST", kTokenPath, before + 1, slow);
    std::vector<std::future<Result<std::string>>> callers;
    callers.push_back(
        std::async(std::launch::async, [&] { return force_refresh_token(env_, db_, id, "old-token"); }));
    ASSERT_TRUE(org_.wait_for_count("POST", kTokenPath, before + 1));
    for (int i = 0; i < 4; ++i)
        callers.push_back(std::async(std::launch::async, [&]() -> Result<std::string> {
            QV_TRY_ASSIGN(ConnectionAuth auth, get_valid_token(env_, db_, id));
            return auth.access_token;
        }));
    for (auto& caller : callers) {
        auto token = caller.get();
        ASSERT_TRUE(token.ok()) << token.error().message;
        EXPECT_EQ(*token, "shared-token");
    }
    EXPECT_EQ(org_.count("POST", kTokenPath), before + 1);
    EXPECT_EQ(stored_bundle_of(id).access_token, "shared-token");
}

// A pool of four threads, given one connection's hanging refresh and four callers waiting on it, still
// runs a sixth job at once: neither the refresh nor the wait for it counts against the pool's threads.
TEST_F(RefreshWaitTest, WaitingForARefreshHoldsNoPoolThreadOthersNeed) {
    const std::string id = expiring_connection("pool");
    const size_t before = org_.count("POST", kTokenPath);
    org_.script("POST", kTokenPath, before + 1, FakeReply{200, "", "text/plain", 20s});
    std::atomic<int> waited{0};
    std::promise<int> other_ran;  // how many callers had finished when the sixth job ran
    {
        ThreadPool pool(4);
        pool.post([&] {
            (void)get_valid_token(env_, db_, id);
            ++waited;
        });
        ASSERT_TRUE(org_.wait_for_count("POST", kTokenPath, before + 1));
        // As many waiters as the pool has threads: unless waiting parks them, they take every thread.
        for (int i = 0; i < 4; ++i)
            pool.post([&] {
                (void)get_valid_token(env_, db_, id);
                ++waited;
            });
        std::this_thread::sleep_for(50ms);  // the four reach the wait
        pool.post([&] { other_ran.set_value(waited.load()); });
        auto finished = other_ran.get_future();
        ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(finished.get(), 0) << "the sixth job waited for a caller's thread";
    }
    EXPECT_EQ(waited, 5);
    EXPECT_EQ(org_.count("POST", kTokenPath), before + 1);
}

}  // namespace
}  // namespace quorvel::testing
