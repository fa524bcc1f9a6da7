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

class CommandRunner {
  public:
    explicit CommandRunner(const DbHandle& db) {
        register_all_commands(registry_);
        app_.states = std::make_shared<StateRegistry>();
        app_.states->manage(std::make_shared<DbHandle>(db));
    }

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

  private:
    CommandRegistry registry_;
    AppHandle app_;
};

}  // namespace quorvel::testing
