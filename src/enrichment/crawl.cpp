// The enrichment crawl's fetch threads and its parked-site test.
#include "enrichment/crawl.h"

#include "core/utf8.h"
#include "core/white_space.h"
#include "data_pool/unicode_text.h"

#include <array>

namespace quorvel {

namespace {

// Tested in this order; "sedo.com" is a domain-parking marketplace whose parked pages name it.
constexpr std::array<std::string_view, 11> kParkedPhrases = {
    "this domain is for sale",
    "domain for sale",
    "buy this domain",
    "purchase this domain",
    "this website is for sale",
    "available for acquisition",
    "domain parking",
    "parked domain",
    "hugedomains",
    "sedo.com",
    "the domain you entered",
};

// Counts characters, not bytes, so that the minimum page length means the same in every script:
// 150 two-byte letters take 300 bytes but count as 150, which is below 200.
size_t char_count(std::string_view text) {
    size_t count = 0, pos = 0;
    while (pos < text.size()) {
        utf8_next(text, pos);
        ++count;
    }
    return count;
}

}  // namespace

PageReader record_page_reader() {
    return [](std::string_view url, std::chrono::steady_clock::time_point deadline) {
        PageFetchOptions options;
        options.deadline = deadline;
        return fetch_page_text(url, AddressOrigin::from_record, options);
    };
}

bool is_parked_text(std::string_view text) {
    const std::string_view trimmed = trim_unicode_white_space(text);
    if (char_count(trimmed) < kLeastPageChars) return true;
    // The phrases are stored in lower case, so the text has to be lowered before the search. A
    // phrase added to the list must be lower case too, or it can't match.
    const std::string lower = unicode_lowercase(trimmed);
    for (std::string_view phrase : kParkedPhrases)
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

EnrichmentCrawl::EnrichmentCrawl(CrawlInputs inputs) : inputs_(std::move(inputs)) {
    threads_.reserve(kCrawlThreads);
    // The threads use inputs_, next_ and crawled_ at once, so they start in the body, after all
    // members are initialised.
    for (size_t i = 0; i < kCrawlThreads; ++i)
        threads_.emplace_back([this] { fetch_loop(); });
}

EnrichmentCrawl::~EnrichmentCrawl() {
    join();
}

// May be called again: threads already joined are skipped, so the destructor can follow an
// explicit join. A thread blocked on a full channel ends only once the channel is drained or
// closed, so close it first if nobody is receiving any more.
void EnrichmentCrawl::join() {
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

PageResult EnrichmentCrawl::read(const EnrichmentCandidate& candidate) const {
    if (candidate.url.empty()) return UnreadablePage{};
    // The deadline is worked out per call, so time spent on earlier sites does not shorten this
    // one's limit.
    Result<FetchedPage> page =
        inputs_.read_page(candidate.url, std::chrono::steady_clock::now() + inputs_.site_limit);
    if (!page.ok()) return UnreadablePage{};
    if (is_parked_text(page.value().text)) return ParkedPage{};
    return std::move(page).value();
}

void EnrichmentCrawl::fetch_loop() {
    OutcomeChannel& channel = *inputs_.channel;
    for (;;) {
        if ((inputs_.cancel && inputs_.cancel->load()) || channel.closed()) break;
        // The atomic increment gives each index to one thread only. At the end the counter runs
        // past the size, once per thread that finds no work, which is harmless.
        const size_t index = next_.fetch_add(1);
        if (index >= inputs_.candidates.size()) break;
        const EnrichmentCandidate& candidate = inputs_.candidates[index];
        PageResult page;
        try {
            page = read(candidate);
        } catch (...) {
            continue;  // a failed page task yields neither an outcome nor a crawl event
        }
        // fetch_add returns the old count, so the first settled site reports 1. The threads emit
        // independently, so events may arrive out of numerical order.
        const size_t crawled = crawled_.fetch_add(1) + 1;
        (void)emit_json_event(inputs_.app, "enrichment:crawl",
                              {{"crawled", crawled}, {"total", inputs_.candidates.size()}});
        (void)channel.send(CrawlOutcome{candidate, std::move(page)});
    }
    // Both ways of leaving the loop come through here. The channel is made with one sender per
    // thread, so each thread must give up exactly one for the receiver to see the end of the
    // crawl.
    channel.drop_sender();
}

}  // namespace quorvel
