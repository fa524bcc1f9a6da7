// The crawl of an enrichment run: four fetch threads read the candidates' websites through the page
// fetcher, each within a per-site limit, judge them unreadable, parked or readable, announce each settled
// site as "enrichment:crawl" and hand the outcome to the run through the bounded channel.
#pragma once

#include "core/app_error.h"
#include "core/events.h"
#include "enrichment/candidates.h"
#include "enrichment/outcome_channel.h"
#include "web/page_fetcher.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace quorvel {

struct ParkedPage {};
struct UnreadablePage {};
using PageResult = std::variant<FetchedPage, ParkedPage, UnreadablePage>;

struct CrawlOutcome {
    EnrichmentCandidate candidate;
    PageResult page;
};

using OutcomeChannel = BoundedChannel<CrawlOutcome>;

inline constexpr size_t kCrawlThreads = 4;
inline constexpr size_t kOutcomeChannelCapacity = 8;
inline constexpr size_t kLeastPageChars = 200;

// One site read within the limit: the fetch stops at `deadline` (its transfer included).
using PageReader =
    std::function<Result<FetchedPage>(std::string_view url, std::chrono::steady_clock::time_point deadline)>;

// The application's reader: addresses from records, so nothing on a local or private network is reached.
PageReader record_page_reader();

// Parked when the trimmed text has fewer than 200 characters or, lower-cased, holds one of the
// parked-domain phrases. The title is not tested.
bool is_parked_text(std::string_view text);

struct CrawlInputs {
    std::vector<EnrichmentCandidate> candidates;
    const std::atomic<bool>* cancel = nullptr;  // the shared flag, read before each candidate
    std::shared_ptr<OutcomeChannel> channel;    // made with kCrawlThreads senders
    AppHandle app;
    PageReader read_page;
    std::chrono::milliseconds site_limit{15000};
};

// The running crawl. Each of its four threads holds its slot from taking a candidate until the outcome
// is handed over; it takes no more once the cancel flag is set or the run has closed the channel (a
// run that stops on an error stops its crawl that way, not through the shared flag).
class EnrichmentCrawl {
  public:
    explicit EnrichmentCrawl(CrawlInputs inputs);
    ~EnrichmentCrawl();  // joins
    EnrichmentCrawl(const EnrichmentCrawl&) = delete;
    EnrichmentCrawl& operator=(const EnrichmentCrawl&) = delete;

    void join();

  private:
    void fetch_loop();
    PageResult read(const EnrichmentCandidate& candidate) const;

    CrawlInputs inputs_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> crawled_{0};
    std::vector<std::thread> threads_;
};

}  // namespace quorvel
