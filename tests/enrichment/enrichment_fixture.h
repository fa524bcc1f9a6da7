// A fake org whose Accounts have websites on a loopback web site, a migrated database, a recorded event
// stream and a page-aware scripted classifier, shared by the enrichment tests.
#pragma once

#include "enrichment/enrichment_run.h"
#include "query/query_test_db.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/recording_sink.h"
#include "support/web_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

// The label repeats the name and every permission flag is true, so a test built on this field is
// not held up by them. Leaving values out gives an empty option list, which is how Rating becomes
// a picklist that cannot be classified into.
inline nlohmann::json field(const std::string& name, const std::string& type,
                            nlohmann::json values = nlohmann::json::array()) {
    return {{"name", name},       {"label", name},      {"type", type},
            {"filterable", true}, {"sortable", true},   {"nillable", true},
            {"updateable", true}, {"createable", true}, {"picklistValues", values}};
}

// The default gives Industry three options, two active and "Retired" inactive. Rating is a
// picklist without options, for the refusal test.
inline nlohmann::json account_describe(std::vector<std::string> industries = {"Retail", "Technology"}) {
    nlohmann::json values = nlohmann::json::array();
    for (const std::string& v : industries)
        values.push_back({{"value", v}, {"active", true}});
    values.push_back({{"value", "Retired"}, {"active", false}});
    return {{"name", "Account"},
            {"label", "Account"},
            {"queryable", true},
            {"fields",
             {field("Website", "url"), field("Industry", "picklist", values), field("Rating", "picklist")}}};
}

// A readable page of a few hundred characters whose text carries `marker`.
inline std::string company_page(const std::string& title, const std::string& marker) {
    // Each paragraph has 124 characters besides the marker, so the four together stay clear of the
    // 200 below which a page counts as parked.
    std::string body = "<html><head><title>" + title + "</title></head><body><article><h1>" + title + "</h1>";
    for (int i = 0; i < 4; ++i)
        body += "<p>" + marker +
                " builds things for its customers every day of the week, and has done so "
                "for many years across several countries and markets.</p>";
    return body + "</article></body></html>";
}

struct RecordSpec {
    std::string id, name, url;
    // Null stands for a blank field, so a record without a current value needs only its id, name
    // and address.
    nlohmann::json industry = nullptr;
};

class EnrichmentFixture : public ::testing::Test {
  protected:
    // The environment and the event sink must be in place before a test calls env(), which copies
    // both.
    void SetUp() override {
        salesforce_env = connect_fake_org(org, t.db(), "c1");
        org.set_describe("Account", account_describe());
        app.events = sink;
        flag = std::make_shared<EnrichCancelFlag>();
    }

    // Writes the same fields that scope() names. A missing address stays an empty string, while a
    // missing industry becomes JSON null.
    void set_records(const std::vector<RecordSpec>& specs) {
        std::vector<nlohmann::json> records;
        for (const RecordSpec& r : specs)
            records.push_back({{"Id", r.id}, {"Name", r.name}, {"Website", r.url}, {"Industry", r.industry}});
        org.set_query_records(std::move(records));
    }

    // Replies are chosen by a marker found in the prompt, since pages reach the model in the order their
    // fetches finish.
    void reply_when(std::string marker, std::string reply) {
        // The scripted model reads the list under this same lock while a run is going on.
        std::lock_guard lock(mutex);
        replies.emplace_back(std::move(marker), std::move(reply));
    }

    // Each call builds a new environment, so a test can replace one part without touching later
    // runs. The model refers back to the fixture, so a run must have ended before the test does;
    // replies and prompts are shared by all environments.
    EnrichmentEnv env() {
        EnrichmentEnv e;
        e.salesforce = salesforce_env;
        e.app = app;
        e.read_page = [](std::string_view url, std::chrono::steady_clock::time_point deadline) {
            PageFetchOptions options = LoopbackFetchAccess::loopback();
            options.deadline = deadline;
            return fetch_page_text(url, AddressOrigin::from_record, options);
        };
        e.model = [this]() -> Result<EnrichmentModel> {
            EnrichmentModel model;
            model.generate = [this](std::string_view prompt, float, std::uint32_t,
                                    const std::atomic<bool>&) -> Result<std::string> {
                std::lock_guard lock(mutex);
                prompts.emplace_back(prompt);
                // The first registered marker found in the prompt wins, so a marker contained in
                // another one should be registered after it. With no match the answer is UNKNOWN,
                // without evidence.
                for (const auto& [marker, reply] : replies)
                    if (prompt.find(marker) != std::string_view::npos) return reply;
                return std::string("CATEGORY: UNKNOWN");
            };
            return model;
        };
        return e;
    }

    EnrichmentScope scope(std::string mode = "all") {
        return {"c1", "Account", "Website", "Industry", std::move(mode)};
    }

    // Waits for "enrichment:done" or "enrichment:error" and answers its payload.
    std::pair<std::string, nlohmann::json> wait_for_end(
        std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // Polls every 10 ms and takes the sink's lock only for the look itself, so the run can go
        // on emitting. The search starts at the oldest event: after a second run in the same test,
        // the first run's end would be found unless the events were cleared.
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(sink->mutex);
                for (const auto& [name, payload] : sink->events)
                    if (name == "enrichment:done" || name == "enrichment:error")
                        return {name, nlohmann::json::parse(payload)};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the run did not end";
        // On a timeout the test is already marked as failed, and the caller gets an empty name and
        // a null payload.
        return {};
    }

    // Returns a parsed copy made under the lock, so a test can walk through it while events still
    // arrive.
    std::vector<std::pair<std::string, nlohmann::json>> events() {
        std::lock_guard lock(sink->mutex);
        std::vector<std::pair<std::string, nlohmann::json>> out;
        for (const auto& [name, payload] : sink->events)
            out.emplace_back(name, nlohmann::json::parse(payload));
        return out;
    }

    // outcome per record name, for rows of the triple.
    std::map<std::string, std::string> outcomes() {
        // The query has no filter, so rows of other fields and of any status are included. Two
        // rows with the same record name would leave only the one read last.
        std::map<std::string, std::string> out;
        auto guard = lock_db(t.db());
        EXPECT_TRUE(
            db_query(*guard, "SELECT record_name, outcome FROM enrichment_proposals", {}, [&](Statement& s) {
                out[s.column_text(0)] = s.column_text(1);
            }).ok());
        return out;
    }

    QueryTestDb t;
    FakeSalesforceOrg org;
    WebFixture web;
    SalesforceEnv salesforce_env;
    // Created with the fixture, so that SetUp can hand it to app.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppHandle app;
    std::shared_ptr<EnrichCancelFlag> flag;
    // Guards replies and prompts; the recorded events have a lock of their own in the sink.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> replies;
    std::vector<std::string> prompts;
};

}  // namespace quorvel::testing
