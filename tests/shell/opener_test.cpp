// The opener lets only web, mail and phone addresses leave the application, through xdg-open.
#include "shell/opener.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quorvel {
namespace {

TEST(OpenerTest, AcceptsOnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* url;
        bool openable;
    };
    // clang-format off
    const Case cases[] = {
        {"https://example.com/a?b=c", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"mailto:a@example.com", true},
        {"tel:+15551234", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"quorvel://localhost/index.html", false},
        {"ftp://example.com", false},
        {"https://", false},
        {"", false},
        {"-https://example.com", false},
        {" https://example.com", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(is_openable_url(c.url), c.openable) << c.url;
    }
    EXPECT_EQ(open_url("file:///etc/passwd").error().message,
              "Only http, https, mailto and tel addresses can be opened: file:///etc/passwd");
}

TEST(OpenerTest, HandsTheAddressToTheProgramAsOneArgument) {
    testing::TempDir dir;
    auto script = dir / "record.sh";
    auto record = dir / "opened.txt";
    testing::write_file(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record.string() +
                                    ".tmp' && mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string url = "https://example.com/a b?c=$(touch x)&d=1";
    ASSERT_TRUE(open_url(url, script.string()).ok());
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(testing::read_file(record), "1|" + url);
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    EXPECT_FALSE(open_url("https://example.com", (dir / "missing").string()).ok());
    EXPECT_FALSE(reveal_path((dir / "nothing-here").string(), script.string()).ok());
}

}  // namespace
}  // namespace quorvel
