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

TEST(Opener, AcceptsOnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* url;
        bool openable;
    };
    for (const Case& c : {Case{"https://example.com/a?b=c", true}, Case{"http://example.com", true},
                          Case{"HTTPS://EXAMPLE.COM", true}, Case{"mailto:a@example.com", true},
                          Case{"tel:+15551234", true}, Case{"file:///etc/passwd", false},
                          Case{"javascript:alert(1)", false}, Case{"quorvel://localhost/index.html", false},
                          Case{"ftp://example.com", false}, Case{"https://", false}, Case{"", false},
                          Case{"-https://example.com", false}, Case{" https://example.com", false}}) {
        EXPECT_EQ(is_openable_url(c.url), c.openable) << c.url;
    }
    EXPECT_EQ(open_url("file:///etc/passwd").error().message,
              "Only http, https, mailto and tel addresses can be opened: file:///etc/passwd");
}

TEST(Opener, HandsTheAddressToTheProgramAsOneArgument) {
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
