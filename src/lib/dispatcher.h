// The command dispatcher: matches a call's name, decodes its parameters in declaration order, runs the
// body (inline for sync commands, as a runtime task for async ones) and answers the call exactly once.
#pragma once

#include "lib/command_table.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quorvel {

// Answers one call. Implementations are the shell's bridges and test recorders.
class ReplyChannel {
  public:
    virtual ~ReplyChannel() = default;
    virtual void resolve(const std::string& json_text) = 0;
    virtual void reject(const std::string& json_text) = 0;
    // The same as resolve, for a channel that can keep the text without copying it.
    virtual void resolve_owned(std::string&& json_text) { resolve(json_text); }
    // The same, for an answer written piece by piece; a channel that can send pieces as they are
    // written keeps `pieces` and calls it until it is done. This one gathers the whole text first.
    virtual void resolve_pieces(ReplyPieces pieces) {
        std::string text;
        while (pieces(text)) {
        }
        pieces = nullptr;
        resolve_owned(std::move(text));
    }
};

// Wraps a channel so that only the first answer goes through.
class Reply {
  public:
    explicit Reply(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
    bool resolve(const std::string& json_text);
    bool resolve(std::string&& json_text);
    bool resolve_pieces(ReplyPieces pieces);
    bool reject(const std::string& json_text);
    bool answered() const { return answered_.load(); }
    // The caller went away without its answer (the page's connection closed): a long command may stop.
    void drop() { dropped_->store(true); }
    const std::shared_ptr<std::atomic<bool>>& dropped() const { return dropped_; }

  private:
    std::shared_ptr<ReplyChannel> channel_;
    std::atomic<bool> answered_{false};
    std::shared_ptr<std::atomic<bool>> dropped_ = std::make_shared<std::atomic<bool>>(false);
};

struct RawBytes {
    std::string data;
};

struct CommandCall {
    std::string name;
    std::variant<Json, RawBytes> arguments = Json::object();
    std::shared_ptr<Reply> reply;
    AppHandle app;
    // When set, the arguments are this parsed document (core/json_arguments.h) instead, which keeps raw
    // arguments in place.
    std::shared_ptr<const ArgumentsDocument> document = {};
};

// Success → (true, result JSON text); failure → (false, AppError JSON or the conversion failure's text).
struct InvokeReply {
    bool ok;
    std::string json_text;
};
InvokeReply command_result_to_invoke(const Result<OrderedJson>& outcome);

// Decodes the parameters of `spec` from `call`. On failure `context` is empty and `failure` holds the
// rejection text, which the call is rejected with as a JSON string.
struct DecodeOutcome {
    std::optional<CommandContext> context;
    std::string failure;
};
DecodeOutcome decode_command_params(const CommandSpec& spec, const CommandCall& call);
// The same, moving each argument out of `call` instead of copying it.
DecodeOutcome decode_command_params(const CommandSpec& spec, CommandCall&& call);

// Returns false, without replying, when no command bears the name.
bool dispatch_command(const CommandRegistry& registry, CommandCall call);

// The text the shell rejects an unknown name with: "Command {} not found".
std::string command_not_found_text(const std::string& name);

// "state not managed for field `{key}` on command `{name}` ..." when a state is missing.
std::string state_not_managed_text(const std::string& key, const std::string& command);

}  // namespace quorvel
