// Reading one public web page as a title and readable text: robots.txt first, then one guarded fetch.
// Knowledge sources added from an address and the enrichment crawl both read pages only through here.
#pragma once

#include "core/app_error.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct FetchedPage {
    std::string title;
    std::string text;
};

// Where the address came from decides which networks it may reach: an address the user typed into a
// knowledge add may name an intranet host (private ranges), one taken from a Salesforce record may not.
enum class AddressOrigin { typed_by_user, from_record };

// What a caller may bound one fetch by.
class PageFetchOptions {
  public:
    // Each of the two requests (robots.txt; the page with its redirects) stops after this long.
    std::chrono::milliseconds request_timeout{30000};
    // The whole call stops once this passes, with the time-out message (a per-site limit of a crawl).
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Read while the requests run: once set, the fetch stops with "couldn't fetch {} - ...cancelled".
    const std::atomic<bool>* cancel = nullptr;

    bool loopback_only() const { return loopback_only_; }

  private:
    // Test and benchmark fixtures alone construct fetches that may reach loopback (and nothing else);
    // the application has no variable or setting that does.
    friend struct LoopbackFetchAccess;
    bool loopback_only_ = false;
};

// The largest page body read.
inline constexpr size_t kMaxPageBytes = 5 * 1024 * 1024;
// The agent name robots.txt rules are matched against.
inline constexpr const char* kBotName = "QuorvelBot";

// "QuorvelBot/0.1 (+{the maker's site})".
std::string bot_user_agent();

// Fails with VALIDATION_ERROR or API_ERROR and a message for the user naming the site. Transport
// failures are also written to standard error as "[source-material] fetch failed for {}: {}".
Result<FetchedPage> fetch_page_text(std::string_view address, AddressOrigin origin);
Result<FetchedPage> fetch_page_text(std::string_view address, AddressOrigin origin,
                                    const PageFetchOptions& options);

}  // namespace quorvel
