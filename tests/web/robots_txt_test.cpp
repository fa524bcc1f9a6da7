// The robots.txt matcher against the rules of RFC 9309.
#include "web/robots_txt.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// Every row asks for the agent QuorvelBot, so only the robots text and the path vary. The longest
// matching rule decides: /folder/page (12 characters) beats /folder (7) whichever of the two
// allows, and at equal length Allow wins. A group that names the agent replaces the * group, and a
// second group naming it still counts.
TEST(RobotsTxtTest, DecidesByGroupAndLongestRule) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row with
    // its robots text and path.
    struct Case {
        const char* robots;
        const char* path;
        bool allowed;
    };
    // clang-format off
    const Case cases[] = {
        {"", "/", true},
        {"User-agent: *\nDisallow: /", "/", false},
        {"User-agent: *\nDisallow: /\n\nUser-agent: QuorvelBot\nAllow: /", "/page", true},
        {"User-agent: QuorvelBot\nDisallow:\n\nUser-agent: *\nDisallow: /", "/page", true},
        {"user-agent: quorvelbot/0.1\ndisallow: /private", "/private/x", false},
        {"User-agent: OtherBot\nDisallow: /", "/", true},
        {"User-agent: OtherBot\nUser-agent: QuorvelBot\nDisallow: /a", "/a", false},
        {"User-agent: QuorvelBot\nDisallow: /a\n\nUser-agent: QuorvelBot\nDisallow: /b", "/b", false},
        {"Disallow: /\nUser-agent: *\nAllow: /", "/", true},
        {"User-agent: *\nDisallow: /folder\nAllow: /folder/page", "/folder/page", true},
        {"User-agent: *\nAllow: /folder\nDisallow: /folder/page", "/folder/page", false},
        {"User-agent: *\nAllow: /page\nDisallow: /page", "/page", true},
        {"User-agent: *\nDisallow: /*.pdf$", "/files/report.pdf", false},
        {"User-agent: *\nDisallow: /*.pdf$", "/files/report.pdf?x=1", true},
        {"User-agent: *\nDisallow: /a*b*c", "/a-x-b-y-c-z", false},
        {"User-agent: *\nDisallow: /search?q=", "/search?q=shoes", false},
        {"User-agent: *\nDisallow: /search", "/searching", false},
        {"User-agent: *\nDisallow: /$", "/", false},
        {"User-agent: *\nDisallow: /$", "/page", true},
        {"User-agent: *\nDisallow: /foo/bar/%E3%83%84", "/foo/bar/\xE3\x83\x84", false},
        {"User-agent: *\nDisallow: /foo/bar/%62%61%7A", "/foo/bar/baz", false},
        {"User-agent: *\nDisallow: /a%3cd", "/a%3Cd", false},
        {"User-agent: *\nDisallow: /path/file-with-a-%2A.html", "/path/file-with-a-*.html", false},
        {"User-agent: *\nDisallow: /path/file-with-a-%2A.html", "/path/file-with-a-x.html", true},
        {"User-agent: *\nDisallow: /path/foo-%24", "/path/foo-$", false},
        {"User-agent: *\nDisallow: /path/foo-%24", "/path/foo-%24", false},
        {"User-agent: *\nDisallow: /path/foo-%24", "/path/foo-", true},
        {"User-agent: *\nDisallow: /a*$", "/a$", false},
        {"User-agent: *\nDisallow: /a$", "/a$", true},
        {"User-agent: * # everyone\nDisallow: /x # not this\n", "/x", false},
        {"\xEF\xBB\xBFUser-agent: *\r\nDisallow: /x\r\n", "/x/y", false},
        {"User-agent: *\rDisallow: /x\r", "/x", false},
        {"User-agent: *\nDisallow: /\n", "/robots.txt", true},
        {"User-agent: *\nSitemap: /map.xml\nDisallow: /x", "/x", false},
        {"User-agent: *\nCrawl-delay: 5\nUser-agent: QuorvelBot\nDisallow: /x", "/x", false},
        {"User-agent: *\nDisallow /x", "/x", true},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(robots_allows(c.robots, "QuorvelBot", c.path), c.allowed) << c.robots << " | " << c.path;
}

TEST(RobotsTxtTest, ReadsOnlyTheFirst500KiBAndDropsTheLineCutThere) {
    std::string robots = "User-agent: *\nDisallow: /early\n";
    // The text so far is 31 bytes, and the comment line adds 2 + (limit - 47) + 1, so it ends 13
    // bytes short of the limit. The limit therefore falls inside the next line, right after
    // "Disallow: /la".
    robots += "# " + std::string(kRobotsParseLimit - robots.size() - 16, 'x') + "\n";
    const std::string late = "Disallow: /late-and-long\n";
    robots += late;  // straddles the limit: cut, so left out
    ASSERT_LT(robots.size() - late.size(), kRobotsParseLimit);
    ASSERT_GT(robots.size(), kRobotsParseLimit);
    // A rule ahead of the limit still applies, so the long text is not thrown away as a whole.
    EXPECT_FALSE(robots_allows(robots, "QuorvelBot", "/early"));
    EXPECT_TRUE(robots_allows(robots, "QuorvelBot", "/late-and-long"));
    // This path tells a dropped line from a shortened one: had the cut piece been kept as
    // "Disallow: /la", it would match /lazy and refuse it.
    EXPECT_TRUE(robots_allows(robots, "QuorvelBot", "/lazy"));
}

// The path holds no z, so the rule cannot match and the answer is true. A matcher that backtracks
// over each of the 200 stars would try a huge number of splits of the 2000 letters before giving
// up; no time is asserted, so such a matcher would show up as a test that hangs.
TEST(RobotsTxtTest, ManyWildcardsStayQuick) {
    const std::string robots = "User-agent: *\nDisallow: /" + std::string(200, '*') + "z$\n";
    EXPECT_TRUE(robots_allows(robots, "QuorvelBot", "/" + std::string(2000, 'a')));
}

}  // namespace
}  // namespace quorvel
