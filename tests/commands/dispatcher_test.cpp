// The command protocol: name matching, argument decoding in declaration order, the rejection texts,
// sync and async replies, body failures and answering every call exactly once.
#include "lib/dispatcher.h"
#include "core/db_handle.h"
#include "support/waiting_reply.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>

namespace quorvel {
namespace {

struct Called {
    std::shared_ptr<testing::WaitingReply> channel;
    bool handled;
};

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_.states = std::make_shared<StateRegistry>();
        app_.states->manage(std::make_shared<DbHandle>());

        registry_.add({"execute_query",
                       CommandMode::Async,
                       {state<DbHandle>("db"), arg("connectionId", ArgType::text()),
                        arg("soql", ArgType::text()), optional_arg("queryId", ArgType::text()),
                        optional_arg("columns", ArgType::list(ArgType::text()))},
                       [](CommandContext& ctx) -> Result<OrderedJson> {
                           OrderedJson out;
                           out["connectionId"] = ctx.text("connectionId");
                           out["queryId"] = ctx.json("queryId");
                           out["columns"] = ctx.json("columns");
                           return out;
                       }});
        registry_.add({"preview_data_pool_table",
                       CommandMode::Async,
                       {arg("poolId", ArgType::text()), arg("table", ArgType::text()),
                        arg("limit", ArgType::unsigned_int()), arg("offset", ArgType::unsigned_int())},
                       [](CommandContext& ctx) -> Result<OrderedJson> {
                           return OrderedJson(ctx.unsigned_int("limit"));
                       }});
        registry_.add({"analyse_stale_records",
                       CommandMode::Async,
                       {arg("connectionId", ArgType::text()), optional_arg("inactiveDays", ArgType::u32())},
                       [](CommandContext& ctx) -> Result<OrderedJson> {
                           return OrderedJson(ctx.has("inactiveDays") && !ctx.json("inactiveDays").is_null()
                                                  ? ctx.json("inactiveDays")
                                                  : OrderedJson(90));
                       }});
        registry_.add(
            {"cancel_enrichment", CommandMode::Sync, {}, [](CommandContext&) -> Result<OrderedJson> {
                 return OrderedJson();
             }});
        registry_.add({"create_data_pool",
                       CommandMode::Async,
                       {arg("name", ArgType::text())},
                       [](CommandContext&) -> Result<OrderedJson> {
                           return make_app_error("VALIDATION_ERROR", "a data pool needs a name");
                       }});
        registry_.add(
            {"narrate_stale_records", CommandMode::Async, {}, [](CommandContext&) -> Result<OrderedJson> {
                 throw std::runtime_error("index out of range");
             }});
        struct Missing {};
        registry_.add({"needs_missing_state",
                       CommandMode::Async,
                       {arg("a", ArgType::text()), state<Missing>("enrich")},
                       [](CommandContext&) -> Result<OrderedJson> { return OrderedJson(); }});
    }

    Called call(const std::string& name, std::variant<Json, RawBytes> args) {
        auto channel = std::make_shared<testing::WaitingReply>();
        CommandCall c{name, std::move(args), std::make_shared<Reply>(channel), app_};
        bool handled = dispatch_command(registry_, std::move(c));
        return {channel, handled};
    }
    std::pair<bool, std::string> run(const std::string& name, const char* args_json) {
        auto called = call(name, Json::parse(args_json));
        EXPECT_TRUE(called.handled);
        return called.channel->wait();
    }
    static std::string rejected_text(const std::string& text) {
        return "\"" + text + "\"";  // protocol failures are JSON strings
    }

    AppHandle app_;
    CommandRegistry registry_;
};

TEST_F(DispatcherTest, NamesMatchByteForByte) {
    for (const char* name : {"Execute_query", "execute_query ", "execute_quer", "execute_queryx"}) {
        auto called = call(name, Json::object());
        EXPECT_FALSE(called.handled) << name;
        EXPECT_EQ(called.channel->answers(), 0) << name;
    }
    EXPECT_EQ(command_not_found_text("Execute_query"), "Command Execute_query not found");
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeAbsentOrNull) {
    auto absent = run("execute_query", R"({"connectionId":"demo","soql":"SELECT Id FROM Account"})");
    auto nulls = run(
        "execute_query",
        R"({"connectionId":"demo","soql":"SELECT Id FROM Account","queryId":null,"columns":null,"foo":1})");
    EXPECT_TRUE(absent.first);
    EXPECT_EQ(absent, nulls);
    EXPECT_EQ(absent.second, R"({"connectionId":"demo","queryId":null,"columns":null})");
}

TEST_F(DispatcherTest, RejectionTextsFollowDeclarationOrder) {
    struct Case {
        const char* command;
        const char* args;
        std::string expected;
    };
    // clang-format off
    const Case cases[] = {
        {"execute_query", R"({"connection_id":"demo","soql":"x"})", "invalid args `connectionId` for command `execute_query`: command execute_query missing required " "key connectionId"},
        {"execute_query", R"({"connectionId":"demo","soql":null})", "invalid args `soql` for command `execute_query`: invalid type: null, expected a string"},
        {"execute_query", R"({})", "invalid args `connectionId` for command `execute_query`: command execute_query missing required " "key connectionId"},
        {"execute_query", R"({"connectionId":"demo","soql":"x","columns":["a",2]})", "invalid args `columns` for command `execute_query`: invalid type: integer `2`, expected a string"},
        {"execute_query", R"(["demo","x"])", "invalid args `connectionId` for command `execute_query`: command execute_query missing required " "key connectionId"},
        {"preview_data_pool_table", R"({"poolId":"p","table":"t","limit":-1,"offset":0})", "invalid args `limit` for command `preview_data_pool_table`: invalid value: integer `-1`, expected " "u64"},
        {"analyse_stale_records", R"({"connectionId":"c","inactiveDays":4294967296})", "invalid args `inactiveDays` for command `analyse_stale_records`: invalid value: integer " "`4294967296`, expected u32"},
        {"analyse_stale_records", R"({"connectionId":"c","inactiveDays":1.5})", "invalid args `inactiveDays` for command `analyse_stale_records`: invalid type: floating point " "`1.5`, expected u32"},
        {"needs_missing_state", R"({"a":"x"})", state_not_managed_text("enrich", "needs_missing_state")},
        {"needs_missing_state", R"({})", "invalid args `a` for command `needs_missing_state`: command needs_missing_state missing required " "key a"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto [resolved, text] = run(c.command, c.args);
        EXPECT_FALSE(resolved) << c.args;
        EXPECT_EQ(text, rejected_text(c.expected)) << c.args;
    }
}

TEST_F(DispatcherTest, ArrayArgumentsLeaveOptionalsUnset) {
    auto [resolved, text] = run("analyse_stale_records", R"({"connectionId":"c","inactiveDays":null})");
    EXPECT_TRUE(resolved);
    EXPECT_EQ(text, "90");
    registry_.add({"only_optional",
                   CommandMode::Async,
                   {optional_arg("limit", ArgType::integer())},
                   [](CommandContext& ctx) -> Result<OrderedJson> { return ctx.json("limit"); }});
    EXPECT_EQ(run("only_optional", "[1,2]"), std::make_pair(true, std::string("null")));
}

TEST_F(DispatcherTest, RawBytesFailEveryArgument) {
    auto called = call("execute_query", RawBytes{"\x01\x02"});
    auto [resolved, text] = called.channel->wait();
    EXPECT_FALSE(resolved);
    EXPECT_EQ(text,
              rejected_text("invalid args `connectionId` for command `execute_query`: command execute_query "
                            "expected a value for key connectionId but the IPC call used a bytes payload"));
}

TEST_F(DispatcherTest, SyncCommandsHaveRepliedWhenDispatchReturns) {
    auto called = call("cancel_enrichment", Json::object());
    EXPECT_TRUE(called.handled);
    EXPECT_EQ(called.channel->answers(), 1);
}

TEST_F(DispatcherTest, BodyErrorsRejectWithTheErrorObject) {
    EXPECT_EQ(run("create_data_pool", R"({"name":""})"),
              std::make_pair(
                  false, std::string(R"({"code":"VALIDATION_ERROR","message":"a data pool needs a name"})")));
}

TEST_F(DispatcherTest, ABodyThatThrowsIsStillAnsweredExactlyOnce) {
    auto called = call("narrate_stale_records", Json::object());
    auto [resolved, text] = called.channel->wait();
    EXPECT_FALSE(resolved);
    auto error = Json::parse(text);
    EXPECT_EQ(error["message"],
              "narrate_stale_records task failed: task panicked with message \"index out of range\"");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(called.channel->answers(), 1);
}

TEST_F(DispatcherTest, ConcurrentCallsEachGetTheirOwnReply) {
    std::vector<Called> calls;
    for (int i = 0; i < 32; ++i) {
        calls.push_back(call("execute_query",
                             Json::parse(R"({"connectionId":"c)" + std::to_string(i) + R"(","soql":"x"})")));
    }
    for (int i = 0; i < 32; ++i) {
        auto [resolved, text] = calls[i].channel->wait();
        EXPECT_TRUE(resolved);
        EXPECT_EQ(Json::parse(text)["connectionId"], "c" + std::to_string(i));
        EXPECT_EQ(calls[i].channel->answers(), 1);
    }
}

TEST(InvokeReplyTest, TextThatCannotBeWrittenStrictlyFallsBackToAString) {
    auto bad = command_result_to_invoke(OrderedJson(std::string("\xFF")));
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(Json::parse(bad.json_text).is_string());
}

TEST(InvokeReplyTest, AFailureQuotingBytesThatAreNotUtf8IsStillToldWithItsCode) {
    auto failed = command_result_to_invoke(
        Result<OrderedJson>(make_app_error(codes::kIo, "cannot open '/tmp/caf\xE9.csv'")));
    EXPECT_FALSE(failed.ok);
    const Json told = Json::parse(failed.json_text);
    EXPECT_EQ(told["code"], codes::kIo);
    EXPECT_EQ(told["message"], "cannot open '/tmp/caf\uFFFD.csv'");
}

}  // namespace
}  // namespace quorvel
