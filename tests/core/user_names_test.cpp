// The rule for names the user gives things: readable, without characters that hide or reorder text, and
// of a length a list can show.
#include "core/user_names.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(UserNameTest, RefusesBlankInvisibleControlOverrideAndOverlongNames) {
    struct Case {
        const char* what;
        std::string name;
        std::string refusal;  // empty: accepted
    };
    const std::string rlo = "\xE2\x80\xAE";  // U+202E RIGHT-TO-LEFT OVERRIDE
    const Case cases[] = {
        {"plain", "Prod org", ""},
        {"accents and CJK", "Soci\xC3\xA9t\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC", ""},
        {"spaces inside", "  Q3   pipeline  ", ""},
        {"255 characters", std::string(253, 'a') + "\xC3\xA9\xC3\xA9", ""},
        {"empty", "", "Connection name is empty"},
        {"blanks", " \t\xE3\x80\x80 ", "Connection name is empty"},
        {"zero-width spaces", "\xE2\x80\x8B\xE2\x80\x8B", "Connection name is empty"},
        {"a NUL", std::string("\0", 1), "Connection name holds a control character"},
        {"only NULs", std::string("\0\0\0", 3), "Connection name holds a control character"},
        {"a newline", "Prod\nTest", "Connection name holds a control character"},
        {"a C1 control", "Pr\xC2\x90od", "Connection name holds a control character"},
        {"a right-to-left override", "invoice" + rlo + "fdp.exe",
         "Connection name holds a bidirectional override character"},
        {"an isolate",
         "a\xE2\x81\xA6"
         "b",
         "Connection name holds a bidirectional override character"},
        {"256 characters", std::string(256, 'a'), "Connection name is longer than 255 characters (256)"},
        {"ten megabytes", std::string(10 << 20, 'a'),
         "Connection name is longer than 255 characters (10485760)"},
        {"broken UTF-8", "Prod\xFF", "Connection name is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const Status checked = check_user_name("Connection name", c.name);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.error().message;
        } else {
            ASSERT_FALSE(checked.ok()) << c.what;
            EXPECT_EQ(checked.error().code, "VALIDATION_ERROR") << c.what;
            EXPECT_EQ(checked.error().message, c.refusal) << c.what;
        }
    }
}

}  // namespace
}  // namespace quorvel
