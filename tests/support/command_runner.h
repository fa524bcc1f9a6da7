// Runs one registered command inline: decodes the arguments as the dispatcher does, then the body.
#pragma once

#include "core/db_handle.h"
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

namespace quorvel::testing {

struct CommandOutcome {
    bool decoded = false;
    std::string decode_failure;
    std::optional<Result<OrderedJson>> result;

    const OrderedJson& value() const { return result->value(); }
    const AppError& error() const { return result->error(); }
    bool ok() const { return decoded && result && result->ok(); }
};

// Every registered command over the application states the test manages.
class CommandRunner {
  public:
    CommandRunner() {
        register_all_commands(registry_);
        app_.states = std::make_shared<StateRegistry>();
    }
    explicit CommandRunner(const DbHandle& db) : CommandRunner() {
        app_.states->manage(std::make_shared<DbHandle>(db));
    }

    StateRegistry& states() { return *app_.states; }
    const AppHandle& app() const { return app_; }

    CommandOutcome run(const std::string& name, Json args) {
        CommandOutcome out;
        const CommandSpec* spec = registry_.find(name);
        EXPECT_NE(spec, nullptr) << name;
        if (!spec) return out;
        CommandCall call;
        call.name = name;
        call.arguments = std::move(args);
        call.app = app_;
        DecodeOutcome decoded = decode_command_params(*spec, call);
        if (!decoded.context) {
            out.decode_failure = decoded.failure;
            return out;
        }
        out.decoded = true;
        out.result = spec->body(*decoded.context);
        return out;
    }

    // The body's answer for arguments the test expects to decode; a decode failure fails the test and
    // comes back as a VALIDATION_ERROR naming it.
    Result<OrderedJson> call(const std::string& name, Json args = Json::object()) {
        CommandOutcome out = run(name, std::move(args));
        EXPECT_TRUE(out.decoded) << name << ": " << out.decode_failure;
        if (!out.result) return make_app_error(codes::kValidation, out.decode_failure);
        return std::move(*out.result);
    }

    // The text body's answer, which the dispatcher sends in place of the tree where a command has one.
    Result<std::string> call_text(const std::string& name, Json args = Json::object()) {
        const CommandSpec* spec = registry_.find(name);
        EXPECT_TRUE(spec && spec->text_body) << name;
        if (!spec || !spec->text_body) return make_app_error(codes::kValidation, "no text body: " + name);
        CommandCall call;
        call.name = name;
        call.arguments = std::move(args);
        call.app = app_;
        DecodeOutcome decoded = decode_command_params(*spec, call);
        EXPECT_TRUE(decoded.context) << name << ": " << decoded.failure;
        if (!decoded.context) return make_app_error(codes::kValidation, decoded.failure);
        return spec->text_body(*decoded.context);
    }

  private:
    CommandRegistry registry_;
    AppHandle app_;
};

}  // namespace quorvel::testing
