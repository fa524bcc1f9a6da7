// The command table: every command's name, mode, states and arguments in declaration order, and its body.
// Each command family registers its rows; the dispatcher decodes calls against them.
#pragma once

#include "core/app_error.h"
#include "core/events.h"
#include "core/states.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace quorvel {

class ArgumentsDocument;

using Json = nlohmann::ordered_json;
using OrderedJson = nlohmann::ordered_json;

// The type of one argument.
struct ArgType {
    enum class Kind { Text, Bool, U32, Unsigned, Integer, Number, Object, List, Record };
    Kind kind = Kind::Text;
    std::shared_ptr<const ArgType> element;  // for List
    std::string record_name;                 // for Record
    std::string display;                     // how the command table writes it
    // For Record: returns the reader's mismatch description, or nullopt when the value is acceptable.
    std::function<std::optional<std::string>(const Json&)> check_record;
    // For Text: the text names a file, so one that no file name can be (path_text_fault) is refused.
    bool file_path = false;

    static ArgType text();
    // Text that names a file on the local disk; written as text.
    static ArgType path();
    static ArgType boolean();
    static ArgType u32();
    static ArgType unsigned_int();
    static ArgType integer();
    static ArgType number();
    // Any JSON object (a record the front end owns), written as `display`.
    static ArgType object(std::string display);
    static ArgType list(const ArgType& element, std::string display = {});
    // A named record; `check` validates it (default: must be an object).
    static ArgType record(std::string name,
                          std::function<std::optional<std::string>(const Json&)> check = {});

    std::optional<std::string> check(const Json& value) const;
};

struct ParamSpec {
    enum class Kind { Argument, State };
    Kind kind = Kind::Argument;
    std::string key;
    ArgType type;           // arguments only
    bool optional = false;  // arguments only
    std::string note;       // extra words the table writes after the type
    // Left in the parsed document when the call brings one (see raw_arg), instead of being copied.
    bool raw = false;
    // Raw, and the body also reads it while the request is still arriving (see streamed_arg).
    bool streamed = false;
    std::type_index state_type = typeid(void);  // states only
};

ParamSpec arg(std::string key, ArgType type, std::string note = {});
ParamSpec optional_arg(std::string key, ArgType type, std::string note = {});
// An argument too large to copy into a tree (a list of records): when the call arrives as a parsed
// document and the value has the outer shape of `type` (a list is an array, an object or record an
// object), the body reads it in place through CommandContext::document; only that shape is checked, so
// the body checks the elements. Otherwise it is decoded as arg() decodes.
ParamSpec raw_arg(std::string key, ArgType type, std::string note = {});
// A raw list argument that a browser-mode request may bring last, after every other argument: the body
// is then started with the others and reads the list's elements as they arrive, through
// ArgumentsDocument::streamed() (core/streamed_records.h), and must read them to their end.
ParamSpec streamed_arg(std::string key, ArgType type, std::string note = {});
template <typename T>
ParamSpec state(std::string key) {
    ParamSpec p;
    p.kind = ParamSpec::Kind::State;
    p.key = std::move(key);
    p.state_type = std::type_index(typeid(T));
    return p;
}

enum class CommandMode { Async, Sync };

// What a command body receives: its decoded arguments and states, and the application handle.
class CommandContext {
  public:
    CommandContext(std::string name, AppHandle app) : name_(std::move(name)), app_(std::move(app)) {}

    const std::string& command_name() const { return name_; }
    const AppHandle& app() const { return app_; }

    bool has(const std::string& key) const { return args_.count(key) != 0; }
    // The decoded value of an argument (null when an optional one was not given).
    const Json& json(const std::string& key) const;
    std::string text(const std::string& key) const { return json(key).get<std::string>(); }
    std::optional<std::string> optional_text(const std::string& key) const;
    bool boolean(const std::string& key) const { return json(key).get<bool>(); }
    std::int64_t integer(const std::string& key) const { return json(key).get<std::int64_t>(); }
    std::uint64_t unsigned_int(const std::string& key) const { return json(key).get<std::uint64_t>(); }
    double number(const std::string& key) const { return json(key).get<double>(); }
    std::vector<std::string> text_list(const std::string& key) const;
    // The document holding the raw argument `key`, when it was left there; json(key) is then null.
    const ArgumentsDocument* document(const std::string& key) const;

    template <typename T>
    std::shared_ptr<T> state() const {
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // Whether the caller went away without waiting for the answer (see Reply::drop).
    bool dropped() const { return dropped_ && dropped_->load(); }
    std::shared_ptr<const std::atomic<bool>> dropped_flag() const { return dropped_; }
    void set_dropped_flag(std::shared_ptr<const std::atomic<bool>> flag) { dropped_ = std::move(flag); }

    void set_arg(const std::string& key, Json value) { args_[key] = std::move(value); }
    void set_state(std::type_index type, std::shared_ptr<void> value) { states_[type] = std::move(value); }
    void set_document_arg(const std::string& key, std::shared_ptr<const ArgumentsDocument> document) {
        documents_[key] = std::move(document);
    }

  private:
    std::string name_;
    AppHandle app_;
    std::map<std::string, Json> args_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::map<std::string, std::shared_ptr<const ArgumentsDocument>> documents_;
    std::shared_ptr<const std::atomic<bool>> dropped_;
};

using CommandBody = std::function<Result<OrderedJson>(CommandContext&)>;
// A body that writes its answer's JSON text itself, for answers too large to build as a tree first.
using CommandTextBody = std::function<Result<std::string>(CommandContext&)>;

// An answer's JSON text written piece by piece: each call appends the next piece to `out` and returns
// false once the text is complete, so that a large answer can be sent while it is written.
using ReplyPieces = std::function<bool(std::string& out)>;
// A body whose answer is written as pieces, for answers too large to hold whole.
using CommandPiecesBody = std::function<Result<ReplyPieces>(CommandContext&)>;

struct CommandSpec {
    std::string name;
    CommandMode mode = CommandMode::Async;
    std::vector<ParamSpec> params;
    CommandBody body;
    // When set, the dispatcher answers with this instead of `body` (which then gives the same answer
    // as a tree, for callers that want one).
    CommandTextBody text_body = {};
    // When set, the dispatcher answers with this before `text_body` and `body`.
    CommandPiecesBody pieces_body = {};
};

class CommandRegistry {
  public:
    void add(CommandSpec spec);
    // Both wait while the registry is held (see hold()).
    const CommandSpec* find(const std::string& name) const;
    std::vector<const CommandSpec*> all() const;  // sorted by name
    size_t size() const { return commands_.size(); }

    // Makes find() and all() wait until release(), so a server can answer its first requests while
    // another thread is still adding the commands and preparing what they rely on. Call hold() before
    // the registry is shared; add() is then only called by the thread that calls release().
    void hold();
    void release();

  private:
    struct Gate;
    void wait_until_released() const;

    std::map<std::string, CommandSpec> commands_;
    std::shared_ptr<Gate> gate_;
};

// The row as the command table writes it: "name | mode | states | arguments".
std::string command_row_text(const CommandSpec& spec);

// Every command the application knows, registered by each family.
void register_all_commands(CommandRegistry& registry);

}  // namespace quorvel
