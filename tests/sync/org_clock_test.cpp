// The org's clock read from the Date header of its replies: the dates HTTP servers write, and the offset
// that one reply or several give, with a stand-in client and a stepped local clock.
#include "sync/org_clock.h"

#include <gtest/gtest.h>

#include <deque>

namespace quorvel {
namespace {

TEST(OrgClockTest, ReadsTheOneDateFormServersSend) {
    EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parse_http_date("Mon, 15 Jan 2024 10:30:00 GMT"), 1705314600);
    for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC",
                            "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08-49-37 GMT"})
        EXPECT_EQ(parse_http_date(bad), std::nullopt) << bad;
}

// Answers each request with the next of `dates` as its Date header ("" for none).
class DatedReplies final : public HttpClient {
  public:
    explicit DatedReplies(std::deque<std::string> dates) : dates_(std::move(dates)) {}
    Result<HttpResponse> send(const HttpRequest&) override {
        HttpResponse response;
        response.status = 200;
        if (!dates_.front().empty()) response.headers.emplace_back("date", dates_.front());
        dates_.pop_front();
        return response;
    }

  private:
    std::deque<std::string> dates_;
};

TEST(OrgClockTest, RepliesNarrowTheOffsetAndDisagreeingOnesWidenIt) {
    struct Case {
        const char* what;
        std::deque<std::string> dates;
        std::optional<OrgOffset> offset;
        std::optional<std::int64_t> latest;
    };
    // This machine's clock reads 1705314600 before the first request and one second more at each read; the
    // dates are 20 minutes ahead of it.
    const std::vector<Case> cases = {
        {"no Date header: not measured", {"", ""}, std::nullopt, std::nullopt},
        {"one reply: within the request's two seconds",
         {"Mon, 15 Jan 2024 10:50:00 GMT"},
         OrgOffset{1198, 1201},
         1705315800},
        {"a second reply narrows it",
         {"Mon, 15 Jan 2024 10:50:00 GMT", "Mon, 15 Jan 2024 10:50:03 GMT"},
         OrgOffset{1199, 1201},
         1705315803},
        {"a reply that disagrees (a proxy's own clock) widens it to cover both",
         {"Mon, 15 Jan 2024 10:50:00 GMT", "Mon, 15 Jan 2024 10:30:02 GMT"},
         OrgOffset{-2, 1201},
         1705315800},
    };
    for (const Case& c : cases) {
        std::int64_t now = 1705314600;
        OrgClockWatch watch(std::make_shared<DatedReplies>(c.dates), [&] { return now++; });
        for (std::size_t i = 0; i < c.dates.size(); ++i)
            ASSERT_TRUE(watch.send(HttpRequest{}).ok());
        EXPECT_EQ(watch.offset(), c.offset) << c.what;
        EXPECT_EQ(watch.latest_org_time(), c.latest) << c.what;
    }
}

}  // namespace
}  // namespace quorvel
