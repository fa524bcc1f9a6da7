// Enrichment runs against a fake org whose Accounts point at a loopback web site: the events and their
// order, the stored rows and counts, cancel, reruns, the one-run claim and the preparation's refusals.
#include "enrichment/proposals.h"
#include "enrichment_fixture.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace quorvel {
namespace {

using testing::EnrichmentFixture;
using ::testing::HasSubstr;
using testing::RecordSpec;

// Adds nothing to the fixture but gives these tests their own suite name. A test first sets up
// pages, records and replies, then calls run_enrichment(), which checks the scope and returns the
// number of records while the work goes on in the background. Rows and totals are final only after
// wait_for_end().
class EnrichmentRunTest : public EnrichmentFixture {};

// The seven records cover the possible endings. Acme and Bolt are proposed; Cora, Dune and Echo
// are skipped as unchanged, unknown and parked; Fern and Gale fail as unreadable. That gives 2 + 3
// + 2 = 7, matching the summary.
TEST_F(EnrichmentRunTest, ARunStoresOneRowPerRecordAndAnnouncesItsProgress) {
    web.page("/acme", testing::company_page("Acme Shops", "acme-retail"));
    web.page("/bolt", testing::company_page("Bolt Labs", "bolt-tech"));
    web.page("/cora", testing::company_page("Cora", "cora-tech"));
    web.page("/dune", testing::company_page("Dune", "dune-vague"));
    // Its text is only 12 characters long, so the site is parked and no reply is needed for it.
    web.page("/tiny", "<html><body><p>Coming soon.</p></body></html>");
    // Cora already holds the value its reply will name, Fern has no address, and Gale points at a
    // path that is never set up.
    set_records({{"001A", "Acme", web.url("/acme")},
                 {"001B", "Bolt", web.url("/bolt")},
                 {"001C", "Cora", web.url("/cora"), "Technology"},
                 {"001D", "Dune", web.url("/dune")},
                 {"001E", "Echo", web.url("/tiny")},
                 {"001F", "Fern", ""},
                 {"001G", "Gale", web.url("/missing")}});
    reply_when("acme-retail", "CATEGORY: Retail\nEVIDENCE: sells in shops");
    reply_when("bolt-tech", "CATEGORY: technology\nEVIDENCE: a software lab");
    reply_when("cora-tech", "CATEGORY: Technology\nEVIDENCE: software");
    // The reply names a listed value but gives no evidence, and the record must end as unknown
    // instead of proposed.
    reply_when("dune-vague", "CATEGORY: Technology");

    auto started = run_enrichment(env(), t.db(), flag, scope());
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_EQ(*started, 7u);
    auto [name, summary] = wait_for_end();
    EXPECT_EQ(name, "enrichment:done");
    EXPECT_EQ(summary, (nlohmann::json{{"total", 7}, {"proposed", 2}, {"skipped", 3}, {"failed", 2}}));

    EXPECT_EQ(outcomes(), (std::map<std::string, std::string>{{"Acme", "proposed"},
                                                              {"Bolt", "proposed"},
                                                              {"Cora", "unchanged"},
                                                              {"Dune", "unknown"},
                                                              {"Echo", "parked"},
                                                              {"Fern", "unreadable"},
                                                              {"Gale", "unreadable"}}));
    auto guard = lock_db(t.db());
    auto proposals = list_enrichment_proposals(*guard, "c1", "Account", "Industry");
    ASSERT_TRUE(proposals.ok());
    ASSERT_EQ(proposals->size(), 2u);
    EXPECT_EQ((*proposals)[1].record_name, "Bolt");
    EXPECT_EQ((*proposals)[1].proposed_value, "Technology");  // as the list spells it
    EXPECT_EQ((*proposals)[1].snippet, "a software lab");
    EXPECT_EQ((*proposals)[1].source_url, web.url("/bolt"));
    // A failed fetch is not repeated.
    EXPECT_EQ(web.count("/missing"), 1u);

    // Crawl events count 1..7 (possibly out of order), progress counts 1..7 in order, done comes last.
    std::vector<int> crawled, done;
    auto all = events();
    for (const auto& [event, payload] : all) {
        if (event == "enrichment:crawl") {
            crawled.push_back(payload["crawled"]);
            EXPECT_EQ(payload["total"], 7);
        } else if (event == "enrichment:progress") {
            done.push_back(payload["done"]);
            EXPECT_EQ(payload["total"], 7);
        }
    }
    std::sort(crawled.begin(), crawled.end());
    EXPECT_EQ(crawled, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    // This list is left unsorted, unlike the crawl counts, so the comparison also proves the
    // order.
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(all.back().first, "enrichment:done");

    // The query the run sent is the candidate query.
    bool saw_query = false;
    // Each query request overwrites the flag, so the last one sent is the one that has to match.
    // Mode "all" puts no condition on Industry, which is why Cora is among the candidates.
    for (const auto& request : org.requests())
        if (request.path == "/services/data/v62.0/query")
            saw_query = request.params.at("q") ==
                        "SELECT Id, Name, Website, Industry FROM Account WHERE Website != null LIMIT 5000";
    EXPECT_TRUE(saw_query);
}

// Finding no records is a success with 0, not an error. The old pending row has the same
// connection, object and field as the scope, so a run that did start would have deleted it.
TEST_F(EnrichmentRunTest, NoRecordsStartsNoRunAndKeepsThePendingResults) {
    t.exec(
        "INSERT INTO enrichment_proposals (id, connection_id, object_name, target_field, record_id, "
        "record_name, proposed_value, source_url, outcome, status, created_at) VALUES "
        "('p1','c1','Account','Industry','001X','Old','Retail','u','proposed','pending',1)");
    set_records({});
    auto started = run_enrichment(env(), t.db(), flag, scope("blanks"));
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_EQ(*started, 0u);
    // No run: no "enrichment:done" with zeros, the proposal of the last run is still there to review,
    // and the next run may start at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM enrichment_proposals WHERE status = 'pending'"), 1);
    EXPECT_FALSE(flag->run_active.load());
}

// Only p1 is both pending and of this run's connection, object and field. p2 and p3 are already
// decided and p4 belongs to Rating, so these three must remain beside the one new row.
TEST_F(EnrichmentRunTest, ARerunDeletesOnlyPendingRowsOfItsOwnTriple) {
    t.exec(
        "INSERT INTO enrichment_proposals (id, connection_id, object_name, target_field, record_id, "
        "record_name, "
        "source_url, outcome, status, created_at) VALUES "
        "('p1','c1','Account','Industry','001X','Old pending','u','unknown','pending',1),"
        "('p2','c1','Account','Industry','001Y','Old applied','u','proposed','applied',1),"
        "('p3','c1','Account','Industry','001Z','Old rejected','u','proposed','rejected',1),"
        "('p4','c1','Account','Rating','001W','Other field','u','proposed','pending',1)");
    // A record without an address ends as unreadable without a page or a model reply, which keeps
    // the run short.
    set_records({{"001F", "Fern", ""}});
    ASSERT_TRUE(run_enrichment(env(), t.db(), flag, scope()).ok());
    wait_for_end();
    EXPECT_EQ(outcomes(), (std::map<std::string, std::string>{{"Fern", "unreadable"},
                                                              {"Old applied", "proposed"},
                                                              {"Old rejected", "proposed"},
                                                              {"Other field", "proposed"}}));
}

// Twenty pages of 150 ms each, fetched four at a time, need at least 5 x 150 = 750 ms. The stop
// after 200 ms therefore lands while most sites are still waiting.
TEST_F(EnrichmentRunTest, CancelMidCrawlStoresNothingMoreAndStillEndsWithDone) {
    std::vector<RecordSpec> records;
    for (int i = 0; i < 20; ++i) {
        const std::string path = "/slow" + std::to_string(i);
        testing::WebReply slow = testing::WebFixture::reply(200, testing::company_page("Slow", "slow"));
        slow.delay = std::chrono::milliseconds(150);
        web.set(path, slow);
        records.push_back({"001" + std::to_string(i), "Slow " + std::to_string(i), web.url(path)});
    }
    set_records(records);
    ASSERT_TRUE(run_enrichment(env(), t.db(), flag, scope()).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Cancelling asks the run to stop but does not give up its claim; the claim is held until the
    // run has ended, so the next call is refused.
    cancel_enrichment(*flag);
    // While it finishes after the stop, another run is refused.
    auto second = run_enrichment(env(), t.db(), flag, scope());
    auto [name, summary] = wait_for_end();
    EXPECT_EQ(name, "enrichment:done");
    // Total keeps the 20 records found at the start, while the three counts cover only the records
    // that were dealt with, so after a stop they add up to less.
    EXPECT_LT(summary["proposed"].get<int>() + summary["skipped"].get<int>() + summary["failed"].get<int>(),
              20);
    EXPECT_EQ(summary["total"], 20);
    const size_t rows = outcomes().size();
    EXPECT_LT(rows, 20u);
    size_t fetched = 0;
    // Adds 1 for each page request and leaves out other requests, such as one for the robots file.
    for (const auto& request : web.requests())
        fetched += request.path.starts_with("/slow");
    EXPECT_LT(fetched, 20u);
    // Checked only now, because a failing assertion leaves the test at once and the first run
    // should have ended by then.
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message, kEnrichmentBusyMessage);
    // Nothing is stored after the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The wait before this is twice the delay of a page, long enough for a fetch still under way
    // at the end to show up as an extra row.
    EXPECT_EQ(outcomes().size(), rows);
}

TEST_F(EnrichmentRunTest, ASecondRunIsRefusedWhileOneIsActive) {
    testing::WebReply slow = testing::WebFixture::reply(200, testing::company_page("Slow", "slow"));
    // Keeps the first run busy long enough for the second call to find it active.
    slow.delay = std::chrono::milliseconds(400);
    web.set("/slow", slow);
    set_records({{"001A", "Slow", web.url("/slow")}});
    ASSERT_TRUE(run_enrichment(env(), t.db(), flag, scope()).ok());
    auto second = run_enrichment(env(), t.db(), flag, scope());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(second.error().message, "an enrichment is already running - wait for it to finish");
    // The refused call leaves the running one alone, and it still ends normally.
    EXPECT_EQ(wait_for_end().first, "enrichment:done");
    // Once it has ended, a run starts again.
    EXPECT_TRUE(run_enrichment(env(), t.db(), flag, scope()).ok());
    sink->events.clear();
    wait_for_end();
}

// The page itself is readable, so the outcome comes from the time limit alone. A classification
// that takes too long is stored like a site that could not be read and counts as failed.
TEST_F(EnrichmentRunTest, AClassificationPastTheLimitIsUnreadableAndItsGenerationCancelled) {
    web.page("/hang", testing::company_page("Hang", "hang-site"));
    set_records({{"001A", "Hang", web.url("/hang")}});
    EnrichmentEnv e = env();
    e.classify_limit = std::chrono::milliseconds(200);
    // Shared and captured by value because the generation may still be running on its own thread
    // after the run has ended.
    auto cancelled = std::make_shared<std::atomic<int>>(0);
    e.model = [cancelled]() -> Result<EnrichmentModel> {
        EnrichmentModel model;
        model.generate = [cancelled](std::string_view, float, std::uint32_t,
                                     const std::atomic<bool>& cancel) -> Result<std::string> {
            // Ends only through this generation's own cancel.
            while (!cancel.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The reply after this is valid and names a listed value, but it comes after the
            // limit, so it must not turn into a proposal.
            ++*cancelled;
            return std::string("CATEGORY: Retail\nEVIDENCE: late");
        };
        return model;
    };
    ASSERT_TRUE(run_enrichment(e, t.db(), flag, scope()).ok());
    auto [name, summary] = wait_for_end();
    EXPECT_EQ(summary["failed"], 1);
    // The generation notices its cancel on its own thread, just after the run has moved on.
    for (int i = 0; i < 400 && cancelled->load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above allows up to 400 x 5 ms = 2 seconds for the generation to see its cancel.
    EXPECT_EQ(cancelled->load(), 1);
    EXPECT_EQ(outcomes()["Hang"], "unreadable");
}

// Names go into the query text, so one with a space, semicolon or dot is refused. Field names are
// compared with their case, so "industry" finds no options although Industry has two active ones.
// The last case has a valid scope and fails only for want of a model.
TEST_F(EnrichmentRunTest, PreparationRefusalsDeleteNothingAndStartNothing) {
    t.exec(
        "INSERT INTO enrichment_proposals (id, connection_id, object_name, target_field, record_id, "
        "record_name, "
        "source_url, outcome, status, created_at) VALUES "
        "('p1','c1','Account','Industry','001X','Old','u','unknown','pending',1)");
    // With no records, a scope that got past the checks would come back as a success with 0, which
    // the loop's first assertion catches without a run having started.
    set_records({});
    struct Case {
        EnrichmentScope scope;
        bool with_model;
        std::string message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"c1", "Account; DROP", "Website", "Industry", "all"}, true, "\"Account; DROP\" is not a valid Salesforce API name"},
        {{"c1", "Account", "Website != null OR Id", "Industry", "all"}, true, "\"Website != null OR Id\" is not a valid Salesforce API name"},
        {{"c1", "Account", "Website", "Industry__c.x", "all"}, true, "\"Industry__c.x\" is not a valid Salesforce API name"},
        {{"c1", "Account", "Website", "Rating", "all"}, true, "Rating has no active picklist options to classify into."},
        {{"c1", "Account", "Website", "industry", "all"}, true, "industry has no active picklist options to classify into."},
        {{"c1", "Account", "Website", "Industry", "all"}, false, "no local AI model is loaded - choose one in Settings, on the Vantora tab"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Built anew for each case, so that the missing model of one does not carry over to
        // another.
        EnrichmentEnv e = env();
        if (!c.with_model)
            e.model = [] {
                return Result<EnrichmentModel>(make_app_error(codes::kValidation, kNoChatModelMessage));
            };
        // All cases share one flag. If a refusal kept the claim, the next case would fail with the
        // busy message instead of its own.
        auto started = run_enrichment(e, t.db(), flag, c.scope);
        ASSERT_FALSE(started.ok()) << c.message;
        EXPECT_EQ(started.error().code, "VALIDATION_ERROR");
        EXPECT_EQ(started.error().message, c.message);
    }
    // The pending row matches the scope of the last case and is still there, so the checks come
    // before the deletion of old results.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM enrichment_proposals"), 1);
    EXPECT_TRUE(events().empty());
    // The claim was released by every refusal.
    EXPECT_FALSE(flag->run_active.load());

    // An object the org does not have: the describe's error, unchanged.
    auto unknown = run_enrichment(env(), t.db(), flag, {"c1", "Contact", "Website", "Industry", "all"});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code, "API_ERROR");
}

TEST_F(EnrichmentRunTest, TheDemoOrgRunsToDoneOfflineAndAppliesAProposal) {
    t.add_connection("demo");
    EnrichmentEnv e = env();
    // Replaces the fake org's connection, while the page reader and the scripted model of the
    // fixture stay in use.
    e.salesforce = default_salesforce_env();
    const EnrichmentScope demo{"demo", "Account", "Website", "Industry", "all"};
    auto started = run_enrichment(e, t.db(), flag, demo);
    ASSERT_TRUE(started.ok()) << started.error().message;
    // With 0 records no run would start, and the wait below would last its full 20 seconds.
    ASSERT_GT(*started, 0u);
    auto [name, summary] = wait_for_end();
    EXPECT_EQ(name, "enrichment:done");
    // The sample sites are on example.com: refused before any connection, so all unreadable.
    EXPECT_EQ(summary["failed"], summary["total"]);
    EXPECT_EQ(summary["total"], *started);

    // The run could read no site and so proposed nothing; the row to apply is put in by hand. It
    // has to come after the run, which would have deleted a pending row for the same field.
    t.exec(
        "INSERT INTO enrichment_proposals (id, connection_id, object_name, target_field, record_id, "
        "record_name, proposed_value, source_url, snippet, outcome, status, created_at) VALUES "
        "('d1','demo','Account','Industry','001DEMOACC000001','Northwind','Retail','u','shops','proposed',"
        "'pending',1)");
    auto applied = apply_enrichment(default_salesforce_env(), t.db(), "demo", "Account", "Industry", {"d1"});
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    EXPECT_EQ(applied->succeeded, 1u);
    // Applying keeps the row and moves its status from pending to applied.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM enrichment_proposals WHERE id='d1' AND status='applied'"), 1);
}

TEST_F(EnrichmentRunTest, AWorkerThatThrowsWithTheCrawlAheadEndsAndFreesTheNextRun) {
    // More pages than the hand-over holds, so the crawl's threads wait on it when the worker fails.
    std::vector<RecordSpec> specs;
    for (int i = 0; i < 24; ++i) {
        const std::string path = "/site" + std::to_string(i);
        web.page(path, testing::company_page("Site " + std::to_string(i), "site-tech"));
        // Adding 100 keeps the ids equally long, from 001100 to 001123.
        specs.push_back({"001" + std::to_string(100 + i), "Site " + std::to_string(i), web.url(path)});
    }
    set_records(specs);
    reply_when("site-tech", "CATEGORY: Technology\nEVIDENCE: software");
    EnrichmentEnv e = env();
    // The exception is thrown in the background worker, not in the call that starts it, so
    // run_enrichment() still returns a success and the failure shows up only as an event.
    e.new_id = []() -> std::string { throw std::runtime_error("no more ids"); };
    ASSERT_TRUE(run_enrichment(e, t.db(), flag, scope()).ok());
    auto [name, payload] = wait_for_end();
    EXPECT_EQ(name, "enrichment:error");
    // The payload is a plain JSON string instead of an object, and it does not carry the text of
    // the exception.
    EXPECT_EQ(payload, "enrichment task failed");
    // Without this the second wait would find the error event of the first run and return at once.
    sink->events.clear();
    // A new environment no longer has the throwing id source. That this run starts and ends shows
    // that the failed one gave up its claim even with crawl threads waiting to hand over.
    ASSERT_TRUE(run_enrichment(env(), t.db(), flag, scope()).ok());
    EXPECT_EQ(wait_for_end().first, "enrichment:done");
}

}  // namespace
}  // namespace quorvel
