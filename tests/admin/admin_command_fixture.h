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
#include <string>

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

    TempDir dir_;
    std::shared_ptr<AiState> state_ = std::make_shared<AiState>();
    std::unique_ptr<CommandRunner> runner_;
};

}  // namespace quorvel::testing
