// What the audit command tests share: a fresh database behind a command runner, the model state managed
// beside it and its engine freed after each test, and JSON text read as a value.
#pragma once

#include "core/json_record.h"
#include "db/app_database.h"
#include "inference/engine.h"
#include "inference/llama_handles.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>

namespace quorvel::testing {

inline Json parsed(const std::string& text) {
    auto value = json_record::parse_json_text(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : Json();
}

class AdminCommandFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        runner_ = std::make_unique<CommandRunner>(DbHandle(std::move(conn).value()));
        runner_->states().manage(state_);
    }
    void TearDown() override {
        if (auto engine = peek_ai_engine(*state_)) {
            engine.reset();
            state_->engine.lock().value()->reset();  // frees the back end for the next engine
        }
    }

    // Each (command, arguments, text) answers that text, and the engine never starts.
    void expect_answers_without_engine(
        std::span<const std::tuple<std::string, std::string, std::string>> cases) {
        for (const auto& [command, args, text] : cases) {
            auto reply = runner_->call(command, parsed(args));
            ASSERT_TRUE(reply.ok()) << command << ": " << reply.error().message;
            EXPECT_EQ(*reply, Json(text));
        }
        EXPECT_EQ(peek_ai_engine(*state_), nullptr);
    }
    // Each (command, arguments) is refused as its arguments are read, before it runs, and the engine
    // never starts.
    void expect_refused_before_running(std::span<const std::pair<std::string, std::string>> cases) {
        for (const auto& [command, args] : cases) {
            auto outcome = runner_->run(command, parsed(args));
            EXPECT_FALSE(outcome.decoded) << command << " " << args;
            EXPECT_NE(outcome.decode_failure.find("invalid args `"), std::string::npos)
                << outcome.decode_failure;
        }
        EXPECT_EQ(peek_ai_engine(*state_), nullptr);
    }

    TempDir dir_;
    std::shared_ptr<AiState> state_ = std::make_shared<AiState>();
    std::unique_ptr<CommandRunner> runner_;
};

}  // namespace quorvel::testing
