// The org's own clock, read from the `Date` header of its replies: how far it is from this machine's
// clock (with the uncertainty of one measure), and the latest time it has shown. A lost write is judged
// on this clock, because the org stamps CreatedDate with it, however far this machine's clock is off.
#pragma once

#include "core/http.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace quorvel {

// The longest time Salesforce lets a REST or SOAP API call run before it ends it: ten minutes (its API
// limits state this timeout for every such call except queries, whose limit is SOQL's). Once this much
// time has passed on the org's clock after a request was given up, the request can no longer be making
// records.
inline constexpr std::int64_t kLongestRequestSeconds = 600;

// The org's clock less this machine's, in whole seconds: the true offset lies in [low, high].
struct OrgOffset {
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool operator==(const OrgOffset&) const = default;
};

// Unix seconds of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); none when it is not one.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// Passes every request on and reads the `Date` header of each reply against `now` (this machine's clock,
// Unix seconds) read just before the request and just after the reply. Several replies narrow the offset;
// replies that disagree with one another (a proxy stamping its own date) widen it to cover them all.
class OrgClockWatch final : public HttpClient {
  public:
    OrgClockWatch(std::shared_ptr<HttpClient> inner, std::function<std::int64_t()> now);
    Result<HttpResponse> send(const HttpRequest& request) override;
    HttpOutcome exchange(const HttpRequest& request) override;

    // None until a reply carried a readable `Date`.
    std::optional<OrgOffset> offset() const;
    // The latest time a reply's `Date` showed: the org's clock has reached at least this.
    std::optional<std::int64_t> latest_org_time() const;

  private:
    void observe(std::int64_t before, std::int64_t after, const HttpResponse& response);

    std::shared_ptr<HttpClient> inner_;
    std::function<std::int64_t()> now_;
    mutable std::mutex mutex_;
    std::optional<OrgOffset> offset_;
    std::optional<std::int64_t> latest_;
};

}  // namespace quorvel
