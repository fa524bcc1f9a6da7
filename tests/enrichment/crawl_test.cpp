// The enrichment crawl over a loopback site: which sites are pages, parked or unreadable, the crawl
// events, the four slots held until hand-over, cancel, and the record reader that never reaches the
// local network.
#include "enrichment/crawl.h"
#include "support/recording_sink.h"
#include "support/web_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>

namespace quorvel {
namespace {

using testing::RecordingSink;
using testing::WebFixture;

// Five copies of an 82-character sentence make 410 characters, well over the 200 below which text
// counts as parked. Length therefore never decides the result for this text, only what is passed
// as extra.
std::string long_text(const std::string& extra = "") {
    std::string text;
    for (int i = 0; i < 5; ++i)
        text += "We build sturdy garden furniture from local timber and ship it across the region. ";
    return text + extra;
}

// Title and body are separate so that a test can put a phrase in one and not the other. Both go
// into the markup unescaped, so callers pass plain text.
std::string page_of(const std::string& title, const std::string& text) {
    return "<html><head><title>" + title + "</title></head><body><article><p>" + text +
           "</p></article></body></html>";
}

// Keeps the rules for addresses taken from records but opens loopback, where the fixture serves
// its pages. The deadline must be passed on, or a slow site would not be bound by the crawl's site
// limit.
PageReader loopback_reader() {
    return [](std::string_view url, std::chrono::steady_clock::time_point deadline) {
        PageFetchOptions options = LoopbackFetchAccess::loopback();
        options.deadline = deadline;
        return fetch_page_text(url, AddressOrigin::from_record, options);
    };
}

struct Crawled {
    // Keyed by name, so candidates in one crawl need distinct names; two that shared one would
    // leave a single entry.
    std::map<std::string, std::string> kinds;  // candidate name -> "page" / "parked" / "unreadable"
    std::vector<std::pair<std::string, std::string>> events;
};

// Whatever is neither a fetched nor a parked page is reported as "unreadable", so the different
// reasons for a failure are not told apart here.
std::string kind_of(const PageResult& page) {
    if (std::holds_alternative<FetchedPage>(page)) return "page";
    return std::holds_alternative<ParkedPage>(page) ? "parked" : "unreadable";
}

Crawled crawl_all(std::vector<EnrichmentCandidate> candidates, PageReader reader,
                  std::chrono::milliseconds site_limit = std::chrono::seconds(15)) {
    auto sink = std::make_shared<RecordingSink>();
    CrawlInputs inputs;
    inputs.candidates = std::move(candidates);
    inputs.channel = std::make_shared<OutcomeChannel>(kOutcomeChannelCapacity, kCrawlThreads);
    inputs.app.events = sink;
    inputs.read_page = std::move(reader);
    inputs.site_limit = site_limit;
    // A second owner of the channel is taken before inputs is moved into the crawl, because the
    // receiving loop still needs it afterwards.
    auto channel = inputs.channel;
    Crawled out;
    {
        // The inner block destroys the crawl before the events are copied. That copy is made
        // without the sink's lock, so it relies on no crawl thread still emitting by then.
        EnrichmentCrawl crawl(std::move(inputs));
        while (auto outcome = channel->receive())
            out.kinds[outcome->candidate.name] = kind_of(outcome->page);
    }
    out.events = sink->events;
    return out;
}

// Text is parked when it has fewer than 200 characters after trimming or contains a for-sale
// phrase in upper or lower case. The third row is 204 characters long, but only 199 remain once
// the surrounding whitespace is gone. The hyphens in "domain-for-sale" keep it from matching.
TEST(ParkedTextTest, ShortOrForSaleTextIsParked) {
    // clang-format off
    const std::vector<std::pair<std::string, bool>> cases = {
        {long_text(), false},
        {std::string(199, 'x'), true},
        {"   " + std::string(199, 'x') + "\n\n", true},
        {std::string(200, 'x'), false},
        {long_text("THIS DOMAIN FOR SALE today"), true},
        {long_text("Domain For Sale"), true},
        {long_text("Listed on Sedo.com"), true},
        {long_text("See HugeDomains"), true},
        {long_text("The domain you entered is parked"), true},
        {long_text("domain-for-sale"), false},
    };
    // clang-format on
    for (const auto& [text, parked] : cases)
        EXPECT_EQ(is_parked_text(text), parked) << text.substr(0, 60);
    // 199 two-byte characters are fewer than 200 characters.
    std::string accents;
    // These 199 characters take 398 bytes, so a check on bytes would wrongly see enough text.
    for (int i = 0; i < 199; ++i)
        accents += "\xC3\xA9";
    EXPECT_TRUE(is_parked_text(accents));
}

TEST(EnrichmentCrawlTest, SitesBecomePagesParkedOrUnreadable) {
    WebFixture web;
    web.page("/good", page_of("Garden Co", long_text()));
    web.page("/short", page_of("Tiny", "Under construction."));
    web.page("/sale", page_of("Shop", long_text("DOMAIN FOR SALE - make an offer")));
    // The phrase stands only in the title and the site must still count as a page, which shows
    // that the parked check looks at the text alone.
    web.page("/title", page_of("Domain for sale", long_text()));
    web.page("/private/page", page_of("Private", long_text()));
    web.robots("User-agent: *\nDisallow: /private/\n");
    web.redirect("/meta", "http://169.254.169.254/latest/meta-data/");
    testing::WebReply slow = WebFixture::reply(200, page_of("Slow", long_text()));
    slow.delay = std::chrono::milliseconds(1600);  // the 16-second site, with the limit cut to 1 second
    web.set("/slow", slow);
    // The last candidate has no address. It still has to yield an outcome and a crawl event,
    // otherwise the count would stop at 7.
    std::vector<EnrichmentCandidate> candidates = {
        {"1", "good", web.url("/good"), {}},           {"2", "short", web.url("/short"), {}},
        {"3", "sale", web.url("/sale"), {}},           {"4", "title", web.url("/title"), {}},
        {"5", "robots", web.url("/private/page"), {}}, {"6", "meta", web.url("/meta"), {}},
        {"7", "slow", web.url("/slow"), {}},           {"8", "empty", "", {}},
    };
    Crawled crawled = crawl_all(candidates, loopback_reader(), std::chrono::seconds(1));
    EXPECT_EQ(crawled.kinds, (std::map<std::string, std::string>{{"good", "page"},
                                                                 {"short", "parked"},
                                                                 {"sale", "parked"},
                                                                 {"title", "page"},
                                                                 {"robots", "unreadable"},
                                                                 {"meta", "unreadable"},
                                                                 {"slow", "unreadable"},
                                                                 {"empty", "unreadable"}}));
    // The page exists and is readable, so the zero shows that the robots rule stopped the request
    // before it was sent.
    EXPECT_EQ(web.count("/private/page"), 0u);
    // Sites finish on several threads, so the order of the counts is not fixed; the set checks
    // which counts appeared and leaves order out.
    std::set<int> counts;
    for (const auto& [name, payload] : crawled.events) {
        EXPECT_EQ(name, "enrichment:crawl");
        auto json = nlohmann::json::parse(payload);
        EXPECT_EQ(json["total"], 8);
        counts.insert(json["crawled"].get<int>());
    }
    EXPECT_EQ(counts, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The page would pass as readable through the loopback reader, so the result here comes from the
// record reader alone. The empty request list shows that it refuses before asking for anything,
// even a robots file.
TEST(EnrichmentCrawlTest, TheRecordReaderFetchesNothingOnTheLocalNetwork) {
    WebFixture web;
    web.page("/", page_of("Local", long_text()));
    Crawled crawled = crawl_all({{"1", "local", web.url("/"), {}}}, record_page_reader());
    EXPECT_EQ(crawled.kinds["local"], "unreadable");
    EXPECT_TRUE(web.requests().empty());
}

// A reader whose fetches wait until the test lets them end, recording which started.
struct GatedReader {
    // Guards started and open, which the fetch threads and the test thread both touch.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    // Never set back to false: after release() later fetches are recorded and then pass straight
    // through.
    bool open = false;

    // The returned reader keeps a pointer to this gate, so the gate must outlive the crawl. The
    // tests get this by declaring the gate first.
    PageReader reader() {
        return [this](std::string_view url, std::chrono::steady_clock::time_point) -> Result<FetchedPage> {
            std::unique_lock lock(mutex);
            // Recorded before the wait, so that a blocked fetch already counts as started.
            started.emplace_back(url);
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            return FetchedPage{"t", long_text()};
        };
    }
    // Counts all fetches started so far, not those still running. It returns at once when n is
    // already reached; a false answer takes the full limit, which is the price of each check that
    // no further fetch starts.
    bool wait_started(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return started.size() >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(EnrichmentCrawlTest, TheFifthFetchStartsOnlyAfterAHandOver) {
    GatedReader gate;
    std::vector<EnrichmentCandidate> candidates;
    for (int i = 1; i <= 6; ++i)
        candidates.push_back({std::to_string(i), "n" + std::to_string(i), "u" + std::to_string(i), {}});
    CrawlInputs inputs;
    inputs.candidates = candidates;
    // A channel with one place and nobody receiving yet: one outcome fits, three wait to be handed over.
    inputs.channel = std::make_shared<OutcomeChannel>(1, kCrawlThreads);
    inputs.read_page = gate.reader();
    auto channel = inputs.channel;
    EnrichmentCrawl crawl(std::move(inputs));
    ASSERT_TRUE(gate.wait_started(4, std::chrono::seconds(5)));
    // Four fetches are blocked inside the reader and hold all the slots, so the fifth candidate
    // has to wait although nothing has failed.
    EXPECT_FALSE(gate.wait_started(5, std::chrono::milliseconds(200)));
    gate.release();
    // The first hand-over fills the channel's one place and frees its slot for the fifth fetch; the
    // other three, and then the fifth, hold their slots waiting to hand over, so no sixth starts.
    EXPECT_TRUE(gate.wait_started(5, std::chrono::seconds(5)));
    EXPECT_FALSE(gate.wait_started(6, std::chrono::milliseconds(200)));
    // Taking one outcome frees the channel's place, one waiting fetch hands over, and its slot
    // goes to the sixth.
    ASSERT_TRUE(channel->receive().has_value());
    EXPECT_TRUE(gate.wait_started(6, std::chrono::seconds(5)));
    // Starts at 1 because the assertion above has already taken an outcome.
    size_t received = 1;
    while (channel->receive())
        ++received;
    EXPECT_EQ(received, 6u);
}

// The cancel flag and a closed channel must have the same effect: with ten candidates and four
// fetches running, the other six never start.
TEST(EnrichmentCrawlTest, ACancelOrAClosedChannelStopsNewFetches) {
    for (bool by_flag : {true, false}) {
        GatedReader gate;
        std::vector<EnrichmentCandidate> candidates;
        for (int i = 1; i <= 10; ++i)
            candidates.push_back({std::to_string(i), "n" + std::to_string(i), "u" + std::to_string(i), {}});
        // The crawl gets only a raw pointer to this flag, so it is declared outside the block that
        // the crawl lives in.
        std::atomic<bool> cancel{false};
        auto sink = std::make_shared<RecordingSink>();
        CrawlInputs inputs;
        inputs.candidates = candidates;
        inputs.cancel = &cancel;
        inputs.channel = std::make_shared<OutcomeChannel>(kOutcomeChannelCapacity, kCrawlThreads);
        inputs.app.events = sink;
        inputs.read_page = gate.reader();
        auto channel = inputs.channel;
        {
            EnrichmentCrawl crawl(std::move(inputs));
            // Waiting for all four makes the final count exact; an earlier stop could leave fewer
            // fetches started.
            ASSERT_TRUE(gate.wait_started(4, std::chrono::seconds(5)));
            if (by_flag)
                cancel.store(true);
            else
                channel->close();
            // Opened only after the stop is in place. The other way round, a finished fetch could
            // free its slot and a fifth could start.
            gate.release();
        }
        EXPECT_EQ(gate.started.size(), 4u);
        // The fetches already running still announce their sites.
        EXPECT_EQ(sink->events.size(), 4u);
    }
}

}  // namespace
}  // namespace quorvel
