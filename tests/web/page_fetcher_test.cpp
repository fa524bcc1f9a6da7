// The page fetcher against the loopback web fixture: robots.txt, statuses, limits, types, certificates,
// redirects and the address guard (whose refusals must leave the fixture without a single request).
#include "web/page_fetcher.h"

#include "support/web_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

namespace quorvel {
namespace {

using testing::WebFixture;
using testing::WebReply;

const std::string kArticle =
    "<html><head><title>Quay cranes replaced after three years</title></head><body><nav><a "
    "href=/>Home</a></nav>"
    "<article><p>Harbour cranes along the eastern quay were replaced this spring, the port authority said, "
    "after "
    "three years of planning, two public consultations and a budget that grew by a third.</p>"
    "<p>The new cranes lift containers twice as fast, run on electricity from the grid, and are quiet enough "
    "that the night shift, long a source of complaints from the old town, can now continue without "
    "limits.</p>"
    "</article></body></html>";

PageFetchOptions loopback(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return LoopbackFetchAccess::loopback(timeout);
}

Result<FetchedPage> fetch(const std::string& address, const PageFetchOptions& options = loopback(),
                          AddressOrigin origin = AddressOrigin::from_record) {
    return fetch_page_text(address, origin, options);
}

std::string blocked(const std::string& host, const std::string& status) {
    return host + " blocked the request (" + status +
           "). Many sites refuse automated fetching - open it in your browser, copy the text, and use "
           "\"Paste "
           "text\" instead.";
}

TEST(PageFetcherTest, AsksRobotsFirstThenReadsTheArticle) {
    WebFixture site;
    site.page("/news/cranes", kArticle);
    auto page = fetch("  " + site.url("/news/cranes") + "\n");
    ASSERT_TRUE(page.ok()) << page.error().to_text();
    EXPECT_EQ(page->title, "Quay cranes replaced after three years");
    EXPECT_EQ(page->text.find("Home"), std::string::npos);
    EXPECT_EQ(page->text.rfind("Harbour cranes along the eastern quay", 0), 0u) << page->text;
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/robots.txt");
    EXPECT_EQ(requests[1].target, "/news/cranes");
    EXPECT_EQ(requests[1].user_agent, bot_user_agent());
    EXPECT_EQ(bot_user_agent().rfind("QuorvelBot/0.1 (+", 0), 0u);
}

TEST(PageFetcherTest, FollowsWhatRobotsTxtSays) {
    struct Case {
        std::string robots;
        int status;
        bool page_requested;
        std::string error;  // "" for success; "{host}" is replaced
    };
    const std::string disallowed =
        "{host} asks automated tools not to fetch that page (robots.txt). Open it in your browser, copy the "
        "text, "
        "and use \"Paste text\" instead.";
    // clang-format off
    const Case cases[] = {
        {"User-agent: *\nDisallow: /", 200, false, disallowed},
        {"User-agent: *\nDisallow: /\n\nUser-agent: QuorvelBot\nAllow: /", 200, true, ""},
        {"User-agent: *\nDisallow: /page?q=2", 200, true, ""},
        {"User-agent: *\nDisallow: /page?q=1", 200, false, disallowed},
        {"not found", 404, true, ""},
        {"gone", 410, true, ""},
        {"User-agent: *\nDisallow: /", 500, true, ""},
        {"User-agent: *\nDisallow: /", 503, true, ""},
        {"User-agent: *\nDisallow: /", 429, true, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        WebFixture site;
        site.robots(c.robots, c.status);
        site.page("/page", kArticle);
        auto page = fetch(site.url("/page?q=1"));
        EXPECT_EQ(site.count("/page"), c.page_requested ? 1u : 0u) << c.robots;
        if (c.error.empty()) {
            EXPECT_TRUE(page.ok()) << c.robots << ": " << page.error().to_text();
        } else {
            std::string expected = c.error;
            expected.replace(expected.find("{host}"), 6, site.host());
            ASSERT_FALSE(page.ok()) << c.robots;
            EXPECT_EQ(page.error().message, expected);
        }
    }
}

TEST(PageFetcherTest, ARobotsTxtThatCannotBeHadAllowsThePage) {
    // A robots.txt request that never gets its reply in time: the page is still read.
    WebFixture site;
    WebReply hang = WebFixture::reply(200, "User-agent: *\nDisallow: /", "text/plain");
    hang.hang = true;
    site.set("/robots.txt", hang);
    site.page("/page", kArticle);
    auto page = fetch(site.url("/page"), loopback(std::chrono::milliseconds(700)));
    EXPECT_TRUE(page.ok()) << page.error().to_text();
    EXPECT_EQ(site.count("/page"), 1u);
}

TEST(PageFetcherTest, SchemesAreCaseInsensitiveAndOnlyHttpIsRead) {
    WebFixture site;
    site.page("/page", kArticle);
    const std::string address = site.url("/page");
    ASSERT_EQ(address.rfind("http://", 0), 0u);
    auto upper = fetch("HTTP://" + address.substr(7));
    ASSERT_TRUE(upper.ok()) << upper.error().to_text();
    EXPECT_EQ(site.count("/page"), 1u);

    const std::vector<std::string> refusals = {
        "file:///etc/passwd",  "FILE:///etc/passwd", "ftp://" + site.host() + "/page",
        "javascript:alert(1)", "file:/etc/passwd",   " gopher://x/ "};
    for (const std::string& refused : refusals) {
        auto page = fetch(refused);
        ASSERT_FALSE(page.ok()) << refused;
        EXPECT_EQ(page.error().code, codes::kValidation) << refused;
        EXPECT_NE(page.error().message.find("only http and https addresses can be read"), std::string::npos)
            << page.error().message;
    }
    EXPECT_EQ(site.requests().size(), 2u);  // robots.txt and the one page, nothing for the refused ones
}

TEST(PageFetcherTest, RobotsTxtBehindARedirectIsFollowed) {
    WebFixture site;
    site.redirect("/robots.txt", "/rules.txt", 301);
    site.set("/rules.txt", WebFixture::reply(200, "User-agent: quorvelbot\nDisallow: /", "text/plain"));
    site.page("/page", kArticle);
    auto page = fetch(site.url("/page"));
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().code, codes::kValidation);
    EXPECT_EQ(site.count("/page"), 0u);
}

TEST(PageFetcherTest, DecidesByTheStartOfAHugeRobotsTxt) {
    WebFixture site;
    site.robots("User-agent: *\nDisallow: /\n" + std::string(4 * 1024 * 1024, '#'));
    site.page("/page", kArticle);
    auto page = fetch(site.url("/page"));
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().code, codes::kValidation);
    EXPECT_EQ(site.count("/page"), 0u);
}

TEST(PageFetcherTest, ACancelledFetchSendsNothing) {
    WebFixture site;
    site.page("/page", kArticle);
    std::atomic<bool> cancel{true};
    PageFetchOptions options = loopback();
    options.cancel = &cancel;
    auto page = fetch(site.url("/page"), options);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error(),
              make_app_error(codes::kApi, "couldn't fetch " + site.host() + " - the request was cancelled"));
    EXPECT_TRUE(site.requests().empty());
}

TEST(PageFetcherTest, NamesTheStatusOfAFailedPage) {
    struct Case {
        int status;
        std::string message;
    };
    // clang-format off
    const Case cases[] = {
        {401, blocked("{host}", "401 Unauthorized")},
        {403, blocked("{host}", "403 Forbidden")},
        {404, "that page wasn't found on {host} (404) - check the address"},
        {429, "{host} is rate-limiting us (429 Too Many Requests) - try again shortly"},
        {500, "{host} returned 500 Internal Server Error"},
        {599, "{host} returned 599 <unknown status code>"},
        {304, "{host} returned 304 Not Modified"},
    };
    // clang-format on
    WebFixture site;
    for (const auto& c : cases) {
        site.set("/p", WebFixture::reply(c.status, "<p>no</p>"));
        auto page = fetch(site.url("/p"));
        ASSERT_FALSE(page.ok()) << c.status;
        std::string expected = c.message;
        expected.replace(expected.find("{host}"), 6, site.host());
        EXPECT_EQ(page.error(), make_app_error(codes::kApi, expected));
    }
}

TEST(PageFetcherTest, GivesUpOnSilentServersAndStalledBodies) {
    WebFixture site;
    WebReply hang = WebFixture::reply(200, kArticle);
    hang.hang = true;
    site.set("/hang", hang);
    auto page = fetch(site.url("/hang"), loopback(std::chrono::milliseconds(700)));
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().code, codes::kApi);
    EXPECT_EQ(page.error().message.rfind(site.host() + " took too long to respond (", 0), 0u)
        << page.error().message;

    WebReply stall = WebFixture::reply(200, kArticle);
    stall.stall_after = 100;
    site.set("/stall", stall);
    page = fetch(site.url("/stall"), loopback(std::chrono::milliseconds(700)));
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().message.rfind("failed to read the page: ", 0), 0u) << page.error().message;

    // The caller's deadline covers robots.txt and the page together.
    site.set("/robots.txt", hang);
    PageFetchOptions options = loopback();
    options.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    const auto started = std::chrono::steady_clock::now();
    page = fetch(site.url("/fine"), options);
    ASSERT_FALSE(page.ok());
    EXPECT_NE(page.error().message.find("took too long to respond"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(PageFetcherTest, StopsBodiesAtFiveMebibytes) {
    WebFixture site;
    std::string big = "<html><body><p>" + std::string(kMaxPageBytes, 'a') + "</p></body></html>";
    site.page("/declared", big);
    WebReply chunked = WebFixture::reply(200, big);
    chunked.chunked = true;
    site.set("/chunked", chunked);
    for (const char* path : {"/declared", "/chunked"}) {
        auto page = fetch(site.url(path));
        ASSERT_FALSE(page.ok()) << path;
        EXPECT_EQ(page.error(), make_app_error(codes::kApi, "failed to read the page: larger than 5 MiB"))
            << path;
    }
    site.page("/fits", "<html><body><p>" + std::string(kMaxPageBytes - 100, 'a') + "</p></body></html>");
    EXPECT_TRUE(fetch(site.url("/fits")).ok());
}

TEST(PageFetcherTest, ReadsWebPagesOnly) {
    struct Case {
        std::string content_type;
        bool accepted;
    };
    // clang-format off
    const Case cases[] = {
        {"text/html", true},
        {"Text/HTML; charset=ISO-8859-1", true},
        {"application/xhtml+xml", true},
        {"text/plain; charset=utf-8", true},
        {"", true},
        {"application/pdf", false},
        {"image/png", false},
        {"application/json", false},
    };
    // clang-format on
    WebFixture site;
    for (const auto& c : cases) {
        site.set("/doc", WebFixture::reply(200, kArticle, c.content_type));
        auto page = fetch(site.url("/doc"));
        if (c.accepted) {
            EXPECT_TRUE(page.ok()) << c.content_type << ": " << page.error().to_text();
        } else {
            ASSERT_FALSE(page.ok()) << c.content_type;
            EXPECT_EQ(page.error(),
                      make_app_error(codes::kValidation,
                                     site.host() + " sent a " + c.content_type + " file, not a web page"));
        }
    }
}

TEST(PageFetcherTest, NamesTheSiteOfAnUnverifiableCertificate) {
    WebFixture site;
    site.page("/page", kArticle);
    const std::string host = site.https_host();
    // No scheme: "https://" goes in front, and the message names host and port.
    auto page = fetch("  " + host + "/page ");
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error(),
              make_app_error(codes::kApi,
                             host + " has an incomplete security certificate, so we can't verify it. "
                                    "Browsers paper over this, which is why the page opens for you. It's a "
                                    "fault on their server - open it in your browser, copy the text, and "
                                    "use \"Paste text\" instead."));
    EXPECT_EQ(site.count("/page"), 0u);
}

TEST(PageFetcherTest, FollowsRedirectsItselfUpToTen) {
    WebFixture site;
    site.page("/end", kArticle);
    for (int i = 0; i < 10; ++i)
        site.redirect("/r" + std::to_string(i), i == 9 ? "/end" : "/r" + std::to_string(i + 1));
    auto page = fetch(site.url("/r0"));
    ASSERT_TRUE(page.ok()) << page.error().to_text();
    EXPECT_EQ(page->title, "Quay cranes replaced after three years");

    site.redirect("/loop", "/loop");
    page = fetch(site.url("/loop"));
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().message, "couldn't fetch " + site.host() + " - more than 10 redirects");
    EXPECT_EQ(site.count("/loop"), 11u);

    site.redirect("/file", "file:///etc/passwd");
    page = fetch(site.url("/file"));
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().message,
              "couldn't fetch " + site.host() + " - it redirected to an address that is not http or https");
}

TEST(PageFetcherTest, RefusesLocalAddressesBeforeAnyRequest) {
    WebFixture site;
    site.page("/secret", kArticle);
    site.robots("User-agent: *\nAllow: /");
    const std::string port = site.host().substr(site.host().find(':') + 1);
    // As the application runs it: these all reach the fixture if let through.
    // clang-format off
    const std::string local[] = {
        "http://127.0.0.1:" + port + "/secret",
        "http://127.1:" + port + "/secret",
        "http://2130706433:" + port + "/secret",
        "http://[::ffff:127.0.0.1]:" + port + "/secret",
        "http://localhost:" + port + "/secret",
        "localhost:" + port + "/secret",
    };
    // clang-format on
    for (const auto& address : local) {
        for (AddressOrigin origin : {AddressOrigin::typed_by_user, AddressOrigin::from_record}) {
            auto page = fetch_page_text(address, origin);
            ASSERT_FALSE(page.ok()) << address;
            EXPECT_EQ(page.error().code, codes::kValidation) << address;
            EXPECT_NE(page.error().message.find(" is on a local or private network, so it is not fetched"),
                      std::string::npos)
                << page.error().message;
        }
    }
    EXPECT_TRUE(site.requests().empty());
}

TEST(PageFetcherTest, RefusesRedirectsIntoLocalNetworks) {
    WebFixture site;
    site.page("/secret", kArticle);
    const std::string port = site.host().substr(site.host().find(':') + 1);
    // clang-format off
    const std::string targets[] = {
        "http://169.254.169.254/latest/meta-data/",
        "http://[::ffff:169.254.169.254]/",
        "http://10.0.0.1/admin",
        "http://0.0.0.0:" + port + "/secret",
        "http://224.0.0.1/",
        "http://[fe80::1]/",
    };
    // clang-format on
    for (const auto& target : targets) {
        site.redirect("/go", target);
        auto page = fetch(site.url("/go"));
        ASSERT_FALSE(page.ok()) << target;
        EXPECT_EQ(page.error().code, codes::kValidation) << target << ": " << page.error().message;
        EXPECT_NE(page.error().message.find("is on a local or private network"), std::string::npos);
    }
    EXPECT_EQ(site.count("/secret"), 0u);
    // Typed by the user, a private address passes the guard (and the test fetch then stays on loopback).
    auto typed = fetch("http://10.0.0.1/", loopback(), AddressOrigin::typed_by_user);
    ASSERT_FALSE(typed.ok());
    EXPECT_EQ(typed.error().code, codes::kApi);
    EXPECT_NE(typed.error().message.find("stays on loopback"), std::string::npos);
    auto record = fetch("http://10.0.0.1/", loopback(), AddressOrigin::from_record);
    EXPECT_EQ(record.error(),
              make_app_error(codes::kValidation,
                             "10.0.0.1 is on a local or private network, so it is not fetched"));
}

TEST(PageFetcherTest, BehindAProxyChecksWhereTheTargetResolvesHere) {
    WebFixture proxy;
    ::setenv("http_proxy", proxy.url("/").c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    // The sockets would go to the proxy, so the target's own resolution is what the guard sees.
    auto page = fetch_page_text("http://127.1:9/page", AddressOrigin::typed_by_user);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error(), make_app_error(codes::kValidation,
                                           "127.1:9 is on a local or private network, so it is not fetched"));
    EXPECT_TRUE(proxy.requests().empty());
    // Where the target passes, the proxy carries the request.
    (void)fetch("http://localhost:9/page");
    ::unsetenv("http_proxy");
    const auto carried = proxy.requests();
    ASSERT_FALSE(carried.empty());
    EXPECT_NE(carried.front().target.find("localhost:9/robots.txt"), std::string::npos)
        << carried.front().target;
}

TEST(PageFetcherTest, FallsBackToStrippedTextAndTheHostAsTitle) {
    WebFixture site;
    site.page("/short",
              "<html><body><div>Split <b>wo</b>rds <i>and</i>\n more</div><img src=x></body></html>");
    auto page = fetch(site.url("/short"));
    ASSERT_TRUE(page.ok()) << page.error().to_text();
    EXPECT_EQ(page->title, site.host());
    EXPECT_EQ(page->text, "Split wo rds and more");

    site.page("/scripted",
              "<html><head><SCRIPT>var a = 1;</SCRIPT><Style>b{}</Style></head><body>"
              "<script>render()</script><img src=a.png></body></html>");
    page = fetch(site.url("/scripted"));
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error(),
              make_app_error(codes::kValidation, "no readable text found on that " + site.host() +
                                                     " page - it may be mostly images or scripted"));
}

}  // namespace
}  // namespace quorvel
