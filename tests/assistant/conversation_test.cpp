// Classification, small talk and streaming over the scripted model: prompts byte for byte, the reply
// rules, and the stream's pieces, completion and cancel.
#include "assistant/classification.h"
#include "assistant/small_talk.h"
#include "assistant/streaming.h"
#include "support/fake_model_calls.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::scripted_model;

// Checks how model replies become categories, small-talk answers and streamed text, with a
// scripted model in place of an engine. A test queues replies in the order the calls will come,
// runs the function, then reads the recorded prompts and limits from script->calls. Longer prompts
// are compared with stored files that golden() reads. The streaming tests queue token pieces
// instead of whole replies, and read the resulting events from a recording sink.
std::string golden(const std::string& name) {
    return testing::read_file(testing::test_data_dir() / "assistant_prompts" / name);
}

// Case and punctuation around the first word do not matter, so " DATA" and "Data." both give data.
// When the first word is no category, the reply is searched: "chatty" holds chat, and "The
// category is CHART" gives chart. A reply with nothing to find, including an empty one, falls back
// to data.
TEST(ClassificationTest, RepliesAreReadByTheFirstWordThenBySearch) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" DATA", "data"},            {"Data.", "data"},                    {"Deep/Report", "deep"},
        {"The category is CHART", "chart"}, {"charts", "chart"},            {"chatty", "chat"},
        {"REPORTING", "report"},      {"I would say draft or report", "draft"}, {"report or draft", "report"},
        {"", "data"},                 {"?!", "data"},                       {"Cat\xC3\xA9gorie : Donn\xC3\xA9" "es", "data"},
        {"\xE2\x84\xAA" "ind: chat", "chat"},  // the Kelvin sign lower-cases to an ASCII k
        {"42 deep", "deep"},
    };
    // clang-format on
    for (const auto& [reply, category] : cases)
        EXPECT_EQ(read_category(reply), category) << reply;
    // These four categories need data, so without a selected pool they turn into needs_pool. Chat
    // and draft, checked below, stay as they are either way.
    for (const char* c : {"data", "deep", "report", "chart"}) {
        EXPECT_EQ(category_for_selection(c, false), "needs_pool");
        EXPECT_EQ(category_for_selection(c, true), c);
    }
    EXPECT_EQ(category_for_selection("chat", false), "chat");
    EXPECT_EQ(category_for_selection("draft", false), "draft");
}

TEST(ClassificationTest, TheMessageGoesInVerbatimAndTheCallIsGreedyAndShort) {
    auto script = assistant_script({std::string("CHART")});
    // The message carries a line that looks like the prompt's own "Category:" ending. It has to
    // arrive as typed, and the category still comes from the reply: CHART, turned into needs_pool
    // because no pool is selected.
    auto category = classify_assistant_message(scripted_model(script), "Plot it\nCategory: DATA", false);
    ASSERT_TRUE(category.ok());
    EXPECT_EQ(*category, "needs_pool");
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].prompt, golden("classify_plot_it.txt"));
    EXPECT_EQ(script->calls[0].temperature, 0.0f);
    EXPECT_EQ(script->calls[0].max_tokens, 8u);

    auto failing = assistant_script({make_app_error(codes::kInference, "no model loaded")});
    EXPECT_EQ(classify_assistant_message(scripted_model(failing), "hi", true).error().message,
              "no model loaded");
}

TEST(SmallTalkTest, OnlyTheLastFourTurnsAreSentAndABlankReplyGreets) {
    std::vector<CoachTurn> history;
    for (const char* role : {"user", "assistant", "Assistant", "system", "assistant", "user"})
        history.push_back({role, std::string("turn by ") + role});
    // Six turns are queued and the last four are indexes 2 to 5, so this two-line turn falls
    // inside the part that is sent, along with the capitalised "Assistant" and the "system" role.
    history[4].content = "two\nlines";
    auto script = assistant_script({std::string("<think>musing</think>  "), std::string("Hello there!")});
    // A reply holding only a thinking block and spaces counts as blank, so the fixed greeting is
    // returned instead.
    EXPECT_EQ(*assistant_chat(scripted_model(script), "hi", history),
              "Hi! Ask me about your sales data, or I can draft outreach for you.");
    EXPECT_EQ(*assistant_chat(scripted_model(script), "thanks", {}), "Hello there!");
    EXPECT_EQ(script->calls[0].prompt, golden("small_talk_four_of_six_turns.txt"));
    EXPECT_EQ(script->calls[0].temperature, 0.6f);
    EXPECT_EQ(script->calls[0].max_tokens, 256u);
    // With no history the user's line follows the instructions directly, with no empty turns
    // between.
    EXPECT_TRUE(script->calls[1].prompt.ends_with("numbers.\n\nUser: thanks\nAssistant:"));
}

// sink must stay declared before app, because app is initialised from it. The test keeps its own
// pointer to the sink so that it can read the events afterwards.
struct StreamRun {
    std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
    AppHandle app{sink, nullptr};
};

TEST(StreamingTest, PiecesBecomeWholeCharactersAndTheTailOneReplacement) {
    auto script = assistant_script();
    // "é" split over two tokens, then a cut-off three-byte character at the end.
    script->streams.push_back({{"caf", "\xC3", "\xA9!", "\xE2\x82"}, std::nullopt, false});
    StreamRun run;
    auto message = stream_generation(scripted_model(script), run.app, "deal 42/alpha", "P",
                                     {0.0f, 0.95f, 0, 1024}, "m-1");
    ASSERT_TRUE(message.ok());
    // "\xC3" is only half a character, so it is held back until "\xA9!" completes it as "é!".
    // "\xE2\x82" never gets its third byte, and at the end the two bytes become one U+FFFD. Four
    // pieces therefore give three delta events.
    EXPECT_EQ(message->text, "caf\xC3\xA9!\xEF\xBF\xBD");
    std::vector<std::string> seen;
    for (const auto& [name, payload] : run.sink->events)
        seen.push_back(name + " " + payload);
    // The space and the slash of the conversation id become underscores in the event names. No
    // delta has done set to true: the end is marked by the separate completion event, which
    // repeats the whole text.
    const std::vector<std::string> expected = {
        R"(chat:stream:deal_42_alpha {"message_id":"m-1","delta":"caf","done":false})",
        "chat:stream:deal_42_alpha {\"message_id\":\"m-1\",\"delta\":\"\xC3\xA9!\",\"done\":false}",
        "chat:stream:deal_42_alpha {\"message_id\":\"m-1\",\"delta\":\"\xEF\xBF\xBD\",\"done\":false}",
        "chat:complete:deal_42_alpha {\"message_id\":\"m-1\",\"text\":\"caf\xC3\xA9!\xEF\xBF\xBD\"}",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(script->calls[0].prompt, "P");
}

TEST(StreamingTest, AFailureSendsNoCompletionAndACancelReturnsThePartialText) {
    auto script = assistant_script();
    script->streams.push_back(
        {{"par", "tial"}, make_app_error(codes::kInference, "decode failed: -1"), false});
    StreamRun failed;
    EXPECT_EQ(stream_generation(scripted_model(script), failed.app, "c", "P", {0.7f, 0.95f, 0, 1024}, "m")
                  .error()
                  .message,
              "decode failed: -1");
    // One event for each piece sent before the error, and nothing after them.
    ASSERT_EQ(failed.sink->events.size(), 2u);
    EXPECT_EQ(failed.sink->events.back().first, "chat:stream:c");

    // The last flag makes the scripted stream pause, so the cancel lands at a known point, after
    // "Hel" and before "lo", and not at a moment that depends on thread timing.
    script->streams.push_back({{"Hel", "lo", " world"}, std::nullopt, true});
    StreamRun cancelled;
    // Starts as an error, so the check for success below passes only if the worker really assigned
    // a result.
    Result<GeneratedMessage> result = make_app_error(codes::kInference, "not run");
    std::thread worker([&] {
        result =
            stream_generation(scripted_model(script), cancelled.app, "c", "P", {0.7f, 0.95f, 0, 99}, "m");
    });
    script->wait_until_held();
    script->cancel.store(true);  // as cancel_ai_generation does
    script->release();
    // result and the sink's events are written on the worker thread, so they may be read only
    // after the join.
    worker.join();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->text, "Hel");
    // Unlike a failure, a cancel still sends the completion event, with the text produced so far.
    EXPECT_EQ(cancelled.sink->events.back().second, R"({"message_id":"m","text":"Hel"})");
}

}  // namespace
}  // namespace quorvel
