// UTF-8 repair, RFC 3339 times and event names.
#include "core/clock.h"
#include "core/events.h"
#include "core/utf8.h"
#include "support/recording_sink.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace quorvel {
namespace {

TEST(Rfc3339Test, FractionHasThreeSixOrNineDigitsOrNone) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{2024y / 1 / 15} + 10h + 30min;
    struct Case {
        nanoseconds extra;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {0ns, "2024-01-15T10:30:00+00:00"},
        {120ms, "2024-01-15T10:30:00.120+00:00"},
        {5us, "2024-01-15T10:30:00.000005+00:00"},
        {7ns, "2024-01-15T10:30:00.000000007+00:00"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339_utc(system_clock::time_point(
                      duration_cast<system_clock::duration>(base.time_since_epoch() + c.extra))),
                  c.expected);
    }
}

TEST(Utf8Test, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
    EXPECT_FALSE(utf8_valid("\xC0\x80"));
    EXPECT_TRUE(utf8_valid("\xF0\x9F\x98\x80"));
}

TEST(EventNameTest, SuffixSanitisingKeepsOneCharacterPerCharacter) {
    EXPECT_EQ(sanitize_event_suffix("nomic-embed-text-v1.5-q8"), "nomic-embed-text-v1_5-q8");
    EXPECT_EQ(sanitize_event_suffix("a:b/c"), "a_b_c");
    EXPECT_EQ(sanitize_event_suffix(""), "");
    EXPECT_EQ(sanitize_event_suffix("\xF0\x9F\x98\x80"), "_");
    EXPECT_EQ(sanitize_event_suffix("conv 1"), "conv_1");
    EXPECT_EQ(model_download_event_name("m.1"), "model:download:m_1");
}

using testing::RecordingSink;

TEST(EmitTest, NamesAreCheckedAndPayloadsWrittenAsJson) {
    auto sink = std::make_shared<RecordingSink>();
    AppHandle app{sink, nullptr};
    EXPECT_TRUE(emit_str_event(app, "connection:expired", "abc\"1").ok());
    EXPECT_TRUE(emit_json_event(app, "knowledge:progress", {{"done", 1}, {"total", 3}}).ok());
    EXPECT_TRUE(emit_str_event(app, "oauth_url_ready", "https://x").ok());
    EXPECT_TRUE(emit_str_event(app, "caf\xC3\xA9:ready", "").ok());  // Unicode letters are allowed
    EXPECT_FALSE(emit_str_event(app, "bad name", "x").ok());
    EXPECT_FALSE(emit_str_event(app, "bad.name", "x").ok());

    ASSERT_EQ(sink->events.size(), 4u);
    EXPECT_EQ(sink->events[0].second, R"("abc\"1")");
    EXPECT_EQ(sink->events[1].second, R"({"done":1,"total":3})");
    EXPECT_EQ(sink->events[2].first, "oauth_url_ready");
}

TEST(EmitTest, NoWindowDropsTheEventWithoutFailure) {
    EXPECT_TRUE(emit_str_event(AppHandle{}, "data_pool:synced", "p1").ok());
}

}  // namespace
}  // namespace quorvel
