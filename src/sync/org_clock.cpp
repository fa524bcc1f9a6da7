// Reading the org's clock from its replies.
#include "sync/org_clock.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <string>

namespace quorvel {

namespace {

std::optional<int> number_at(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) return std::nullopt;
    int value = 0;
    const char* begin = text.data() + at;
    auto [end, error] = std::from_chars(begin, begin + digits, value);
    if (error != std::errc() || end != begin + digits) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    // The one form HTTP servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() != 29 || text.substr(3, 2) != ", " || !text.ends_with(" GMT")) return std::nullopt;
    const auto day = number_at(text, 5, 2);
    const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
    const auto year = number_at(text, 12, 4);
    const auto hour = number_at(text, 17, 2);
    const auto minute = number_at(text, 20, 2);
    const auto second = number_at(text, 23, 2);
    if (!day || month == kMonths.end() || !year || !hour || !minute || !second || text[19] != ':' ||
        text[22] != ':')
        return std::nullopt;
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = static_cast<int>(month - kMonths.begin());
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    return static_cast<std::int64_t>(timegm(&parts));
}

OrgClockWatch::OrgClockWatch(std::shared_ptr<HttpClient> inner, std::function<std::int64_t()> now)
    : inner_(std::move(inner)), now_(std::move(now)) {}

Result<HttpResponse> OrgClockWatch::send(const HttpRequest& request) {
    HttpOutcome outcome = exchange(request);
    if (!outcome.response) return std::move(outcome.failure.error);
    return std::move(*outcome.response);
}

HttpOutcome OrgClockWatch::exchange(const HttpRequest& request) {
    const std::int64_t before = now_();
    HttpOutcome outcome = inner_->exchange(request);
    if (outcome.response) observe(before, now_(), *outcome.response);
    return outcome;
}

void OrgClockWatch::observe(std::int64_t before, std::int64_t after, const HttpResponse& response) {
    const auto header = response.header("Date");
    if (!header) return;
    const auto date = parse_http_date(*header);
    if (!date) return;
    // The org read its clock (a whole second, cut) somewhere between the request leaving and the reply
    // coming, and this machine's clock is also read in whole seconds.
    const OrgOffset seen{*date - after - 1, *date + 1 - before};
    std::lock_guard lock(mutex_);
    latest_ = std::max(latest_.value_or(*date), *date);
    if (!offset_) {
        offset_ = seen;
        return;
    }
    const OrgOffset narrowed{std::max(offset_->low, seen.low), std::min(offset_->high, seen.high)};
    if (narrowed.low <= narrowed.high) {
        offset_ = narrowed;
    } else {
        offset_ = OrgOffset{std::min(offset_->low, seen.low), std::max(offset_->high, seen.high)};
    }
}

std::optional<OrgOffset> OrgClockWatch::offset() const {
    std::lock_guard lock(mutex_);
    return offset_;
}

std::optional<std::int64_t> OrgClockWatch::latest_org_time() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

}  // namespace quorvel
