// One connection's token refresh hangs while other work goes on, through the shell's bridge, the
// dispatcher and the runtime of the whole application: a command without any Salesforce call and
// commands of other connections answer at once, and the calls waiting on the refresh all fail together
// when it does, after one request to the token endpoint.
#include "core/clock.h"
#include "salesforce/auth.h"
#include "support/fake_salesforce.h"
#include "support/ipc_app.h"
#include "support/temp_dir.h"
#include "support/waiting_reply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const std::string kRefreshRoadTokenPath = "/services/oauth2/token";

// Four object listings of one connection wait on its refresh, which hangs for a while and then loses
// its connection (the default client would wait 30 s for an answer that never comes). Meanwhile a
// command without any Salesforce call, a listing of a connection with a fresh token and one of a
// connection whose own refresh succeeds all answer at once; then the four fail together.
TEST(RefreshWaitRoadTest, OtherWorkGoesOnWhileOneConnectionsRefreshHangs) {
    constexpr auto kHang = 2000ms;
    testing::TempDir dir;
    testing::IpcApp app(dir.path());
    testing::FakeSalesforceOrg org;
    org.set_sobjects(
        {{"sobjects", Json::array({{{"name", "Account"}, {"label", "Account"}, {"queryable", true}}})}});
    const std::string suffix = "-" + new_uuid_v4();
    const std::string stalled = "stalled" + suffix, steady = "steady" + suffix,
                      renewing = "renewing" + suffix;
    for (const auto& id : {stalled, steady, renewing})
        app.connect(org, id);
    for (const auto& id : {stalled, renewing})
        ASSERT_TRUE(store_token_bundle(default_salesforce_env(), id,
                                       {id + "-token", "refresh-" + id, now_unix_seconds() + 10})
                        .ok());
    std::atomic<int> stalled_grants{0};
    org.on("POST", kRefreshRoadTokenPath, [&](const testing::RecordedRequest& request) {
        if (request.params.at("refresh_token") == "refresh-" + stalled) {
            ++stalled_grants;
            return testing::FakeReply{200, "", "text/plain", kHang, true};
        }
        org.accept_access_token("renewed-token");
        return testing::token_grant_reply("renewed-token", org.instance_url());
    });

    const auto started = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<testing::WaitingReply>> waiting;
    for (int i = 0; i < 4; ++i)
        waiting.push_back(app.call("list_sobjects", {{"connectionId", stalled}}));
    ASSERT_TRUE(org.wait_for_count("POST", kRefreshRoadTokenPath, 1));

    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"list_connections", Json::object()},
             {"list_sobjects", {{"connectionId", steady}}},
             {"list_sobjects", {{"connectionId", renewing}}},
         }) {
        auto answer = app.call(name, args)->wait_for(1000ms);
        ASSERT_TRUE(answer) << name << " " << args.dump() << " got no answer within a second";
        EXPECT_TRUE(answer->first) << name << ": " << answer->second;
    }
    for (const auto& one : waiting)
        EXPECT_FALSE(one->wait_for(0ms)) << "a listing answered before its refresh ended";

    std::optional<std::string> first_failure;
    for (const auto& one : waiting) {
        auto answer = one->wait_for(kHang + 2000ms);
        ASSERT_TRUE(answer) << "a listing was still waiting after the refresh had failed";
        EXPECT_FALSE(answer->first);
        EXPECT_NE(answer->second.find("Refresh request failed: "), std::string::npos) << answer->second;
        if (!first_failure) first_failure = answer->second;
        EXPECT_EQ(answer->second, *first_failure);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * kHang);
    EXPECT_EQ(stalled_grants, 1);
}

}  // namespace
}  // namespace quorvel
