// Command dispatch and the protocol's failure texts.
#include "lib/dispatcher.h"

#include "core/runtime.h"

namespace quorvel {

bool Reply::resolve(const std::string& json_text) {
    if (answered_.exchange(true)) return false;
    channel_->resolve(json_text);
    return true;
}

bool Reply::reject(const std::string& json_text) {
    if (answered_.exchange(true)) return false;
    channel_->reject(json_text);
    return true;
}

std::string command_not_found_text(const std::string& name) {
    return "Command " + name + " not found";
}

std::string state_not_managed_text(const std::string& key, const std::string& command) {
    return "state not managed for field `" + key + "` on command `" + command +
           "`. You must register the state during set-up before using this command";
}

namespace {

std::string dump_json(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string invalid_args(const std::string& key, const std::string& command, const std::string& failure) {
    return "invalid args `" + key + "` for command `" + command + "`: " + failure;
}

void reject_with_text(Reply& reply, const std::string& text) {
    reply.reject(dump_json(OrderedJson(text)));
}

void answer(Reply& reply, const Result<OrderedJson>& outcome) {
    InvokeReply r = command_result_to_invoke(outcome);
    if (r.ok) {
        reply.resolve(r.json_text);
    } else {
        reply.reject(r.json_text);
    }
}

// Decodes and runs the body; every path answers the call, also when the body throws.
void run_call(const CommandSpec& spec, const CommandCall& call) {
    try {
        DecodeOutcome decoded = decode_command_params(spec, call);
        if (!decoded.context) {
            reject_with_text(*call.reply, decoded.failure);
            return;
        }
        Result<OrderedJson> outcome = spec.body(*decoded.context);
        answer(*call.reply, outcome);
    } catch (...) {
        AppError failure = task_failure_from_current_exception(spec.name, codes::kValidation);
        answer(*call.reply, failure);
    }
}

}  // namespace

InvokeReply command_result_to_invoke(const Result<OrderedJson>& outcome) {
    try {
        if (outcome.ok()) return {true, outcome.value().dump()};
        return {false, app_error_to_json(outcome.error()).dump()};
    } catch (const std::exception& e) {
        // Text that is not valid UTF-8 cannot be written strictly; the reply carries the failure's text.
        return {false, dump_json(OrderedJson(std::string(e.what())))};
    }
}

DecodeOutcome decode_command_params(const CommandSpec& spec, const CommandCall& call) {
    CommandContext ctx(spec.name, call.app);
    const Json* args = std::get_if<Json>(&call.arguments);
    for (const auto& p : spec.params) {
        if (p.kind == ParamSpec::Kind::State) {
            std::shared_ptr<void> value = call.app.states ? call.app.states->get_raw(p.state_type) : nullptr;
            if (!value) return {std::nullopt, state_not_managed_text(p.key, spec.name)};
            ctx.set_state(p.state_type, std::move(value));
            continue;
        }
        if (!args) {
            return {std::nullopt, invalid_args(p.key, spec.name,
                                               "command " + spec.name + " expected a value for key " + p.key +
                                                   " but the IPC call used a bytes payload")};
        }
        const Json* member = nullptr;
        if (args->is_object()) {
            auto it = args->find(p.key);
            if (it != args->end()) member = &*it;
        }
        if (p.optional && (!member || member->is_null())) {
            ctx.set_arg(p.key, Json());
            continue;
        }
        if (!member) {
            return {std::nullopt, invalid_args(p.key, spec.name,
                                               "command " + spec.name + " missing required key " + p.key)};
        }
        if (auto failure = p.type.check(*member))
            return {std::nullopt, invalid_args(p.key, spec.name, *failure)};
        ctx.set_arg(p.key, *member);
    }
    return {std::move(ctx), {}};
}

bool dispatch_command(const CommandRegistry& registry, CommandCall call) {
    const CommandSpec* spec = registry.find(call.name);
    if (!spec) return false;
    if (spec->mode == CommandMode::Sync) {
        run_call(*spec, call);
        return true;
    }
    Runtime::instance().spawn([spec, call = std::move(call)] { run_call(*spec, call); });
    return true;
}

}  // namespace quorvel
