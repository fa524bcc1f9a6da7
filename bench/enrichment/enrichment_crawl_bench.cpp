// The enrichment crawl's concurrency: 200 candidates whose loopback pages each take 250 ms, handed to a
// receiver that classifies instantly. Concurrency reached is the sum of the fetch times over the wall
// time of the crawl (target: at least 3.8 of the 4 slots).
#include "enrichment/crawl.h"
#include "support/web_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string company_page(int i) {
    std::string body = "<html><head><title>Company " + std::to_string(i) + "</title></head><body><article>";
    for (int p = 0; p < 4; ++p)
        body += "<p>Company " + std::to_string(i) +
                " makes garden furniture from local timber and ships it across the region to many happy "
                "customers every season.</p>";
    return body + "</article></body></html>";
}

}  // namespace

int main() {
    using namespace quorvel;
    constexpr int kCandidates = 200;
    testing::WebFixture web;
    std::vector<EnrichmentCandidate> candidates;
    for (int i = 0; i < kCandidates; ++i) {
        testing::WebReply reply = testing::WebFixture::reply(200, company_page(i));
        reply.delay = std::chrono::milliseconds(250);
        const std::string path = "/c" + std::to_string(i);
        web.set(path, reply);
        candidates.push_back({std::to_string(i), "Company " + std::to_string(i), web.url(path), {}});
    }

    std::atomic<long long> fetch_us{0};
    CrawlInputs inputs;
    inputs.candidates = std::move(candidates);
    inputs.channel = std::make_shared<OutcomeChannel>(kOutcomeChannelCapacity, kCrawlThreads);
    inputs.read_page = [&fetch_us](std::string_view url, Clock::time_point deadline) {
        PageFetchOptions options = LoopbackFetchAccess::loopback();
        options.deadline = deadline;
        const auto start = Clock::now();
        auto page = fetch_page_text(url, AddressOrigin::from_record, options);
        fetch_us += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        return page;
    };
    auto channel = inputs.channel;
    size_t pages = 0, received = 0;
    const auto start = Clock::now();
    {
        EnrichmentCrawl crawl(std::move(inputs));
        while (auto outcome = channel->receive()) {
            ++received;
            pages += std::holds_alternative<FetchedPage>(outcome->page);
        }
    }
    const double wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    const double fetch_s = static_cast<double>(fetch_us.load()) / 1e6;
    std::printf("enrichment crawl: %zu outcomes (%zu readable pages) of %d candidates\n", received, pages,
                kCandidates);
    std::printf("enrichment crawl: wall time %.2f s, sum of fetch times %.2f s\n", wall_s, fetch_s);
    std::printf("enrichment crawl: concurrency reached %.2f of %zu slots (target >= 3.8)\n", fetch_s / wall_s,
                kCrawlThreads);
    return 0;
}
