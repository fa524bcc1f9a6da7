// Command dispatch and the protocol's failure texts.
#include "lib/dispatcher.h"

#include "core/json_arguments.h"
#include "core/memory_release.h"
#include "core/runtime.h"

#include <chrono>

namespace quorvel {

bool Reply::resolve(const std::string& json_text) {
    if (answered_.exchange(true)) return false;
    channel_->resolve(json_text);
    return true;
}

bool Reply::resolve(std::string&& json_text) {
    if (answered_.exchange(true)) return false;
    channel_->resolve_owned(std::move(json_text));
    return true;
}

bool Reply::resolve_pieces(ReplyPieces pieces) {
    if (answered_.exchange(true)) return false;
    channel_->resolve_pieces(std::move(pieces));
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

// Returns the size of the answer.
std::size_t answer(Reply& reply, const Result<OrderedJson>& outcome) {
    InvokeReply r = command_result_to_invoke(outcome);
    if (r.ok) {
        reply.resolve(r.json_text);
    } else {
        reply.reject(r.json_text);
    }
    return r.json_text.size();
}

// Decodes and runs the body; every path answers the call, also when the body throws. The arguments are
// moved into the context, never copied.
void run_call(const CommandSpec& spec, CommandCall& call) {
    const auto started = std::chrono::steady_clock::now();
    // Read before the call is answered: the caller may drop the command table as soon as it hears back.
    const bool async = spec.mode == CommandMode::Async;
    std::size_t answer_bytes = 0;
    try {
        std::shared_ptr<Reply> reply = call.reply;
        DecodeOutcome decoded = decode_command_params(spec, std::move(call));
        if (!decoded.context) {
            reject_with_text(*reply, decoded.failure);
            return;
        }
        if (spec.pieces_body) {
            Result<ReplyPieces> pieces = make_app_error(codes::kValidation, "");
            try {
                pieces = spec.pieces_body(*decoded.context);
            } catch (const nlohmann::json::exception& e) {
                reject_with_text(*reply, e.what());
                return;
            }
            decoded.context.reset();
            if (!pieces.ok()) {
                answer_bytes = answer(*reply, pieces.error());
            } else {
                // Pieces are a large answer; a channel that sends them as they are written hands the
                // memory they hold back itself, once they are sent.
                answer_bytes = kLargeAnswerBytes;
                reply->resolve_pieces(std::move(pieces).value());
            }
        } else if (spec.text_body) {
            Result<std::string> text = make_app_error(codes::kValidation, "");
            try {
                text = spec.text_body(*decoded.context);
            } catch (const nlohmann::json::exception& e) {
                // As for a tree answer: text that cannot be written strictly rejects with the failure's text.
                reject_with_text(*reply, e.what());
                return;
            }
            decoded.context.reset();
            if (text.ok()) {
                answer_bytes = text.value().size();
                reply->resolve(std::move(text).value());
            } else {
                answer_bytes = answer(*reply, text.error());
            }
        } else {
            Result<OrderedJson> outcome = spec.body(*decoded.context);
            decoded.context.reset();
            answer_bytes = answer(*reply, outcome);
        }
    } catch (...) {
        AppError failure = task_failure_from_current_exception(spec.name, codes::kValidation);
        answer(*call.reply, failure);
    }
    if (async) release_memory_after(std::chrono::steady_clock::now() - started, answer_bytes);
}

}  // namespace

InvokeReply command_result_to_invoke(const Result<OrderedJson>& outcome) {
    try {
        if (outcome.ok()) return {true, outcome.value().dump()};
        return {false, app_error_json_text(outcome.error())};
    } catch (const std::exception& e) {
        // Text that is not valid UTF-8 cannot be written strictly; the reply carries the failure's text.
        return {false, dump_json(OrderedJson(std::string(e.what())))};
    }
}

namespace {

// The outer shape a raw argument must have to stay in its document.
bool raw_shape(const ArgType& type, simdjson::dom::element value) {
    switch (type.kind) {
        case ArgType::Kind::List:
            return value.type() == simdjson::dom::element_type::ARRAY;
        case ArgType::Kind::Object:
        case ArgType::Kind::Record:
            return value.type() == simdjson::dom::element_type::OBJECT;
        default:
            return false;
    }
}

template <typename Call>
DecodeOutcome decode_params(const CommandSpec& spec, Call& call) {
    constexpr bool kMove = !std::is_const_v<Call>;
    CommandContext ctx(spec.name, call.app);
    if (call.reply) ctx.set_dropped_flag(call.reply->dropped());
    const std::shared_ptr<const ArgumentsDocument>* document = call.document ? &call.document : nullptr;
    auto* args = document ? nullptr : std::get_if<Json>(&call.arguments);
    for (const auto& p : spec.params) {
        if (p.kind == ParamSpec::Kind::State) {
            std::shared_ptr<void> value = call.app.states ? call.app.states->get_raw(p.state_type) : nullptr;
            if (!value) return {std::nullopt, state_not_managed_text(p.key, spec.name)};
            ctx.set_state(p.state_type, std::move(value));
            continue;
        }
        if (!args && !document) {
            return {std::nullopt, invalid_args(p.key, spec.name,
                                               "command " + spec.name + " expected a value for key " + p.key +
                                                   " but the IPC call used a bytes payload")};
        }
        Json converted;
        std::conditional_t<kMove, Json*, const Json*> member = nullptr;
        if (args) {
            if (args->is_object()) {
                auto it = args->find(p.key);
                if (it != args->end()) member = &*it;
            }
        } else if (auto element = (*document)->member(p.key)) {
            if (p.raw && raw_shape(p.type, *element)) {
                ctx.set_arg(p.key, Json());
                ctx.set_document_arg(p.key, *document);
                continue;
            }
            converted = document_element_to_json(*element);
            member = &converted;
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
        if (member == &converted)
            ctx.set_arg(p.key, std::move(converted));
        else if constexpr (kMove)
            ctx.set_arg(p.key, std::move(*member));
        else
            ctx.set_arg(p.key, *member);
    }
    return {std::move(ctx), {}};
}

}  // namespace

DecodeOutcome decode_command_params(const CommandSpec& spec, const CommandCall& call) {
    return decode_params(spec, call);
}

DecodeOutcome decode_command_params(const CommandSpec& spec, CommandCall&& call) {
    return decode_params(spec, call);
}

bool dispatch_command(const CommandRegistry& registry, CommandCall call) {
    const CommandSpec* spec = registry.find(call.name);
    if (!spec) return false;
    if (spec->mode == CommandMode::Sync) {
        run_call(*spec, call);
        return true;
    }
    Runtime::instance().spawn([spec, call = std::move(call)]() mutable { run_call(*spec, call); });
    return true;
}

}  // namespace quorvel
