// Argument types, registry and the table-row text of commands.
#include "lib/command_table.h"

#include "core/json_read.h"
#include "core/paths.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quorvel {

namespace jr = json_read;

// The initializers go by position: kind, list element, record name, display text, record check,
// file_path. The factories that give only five leave file_path at its default.
ArgType ArgType::text() {
    return ArgType{Kind::Text, nullptr, {}, "text", {}, false};
}
// Displayed as plain text, so a table row does not tell it from text(); the difference is that
// check also runs path_text_fault on the value.
ArgType ArgType::path() {
    return ArgType{Kind::Text, nullptr, {}, "text", {}, true};
}
ArgType ArgType::boolean() {
    return ArgType{Kind::Bool, nullptr, {}, "bool", {}};
}
ArgType ArgType::u32() {
    return ArgType{Kind::U32, nullptr, {}, "u32", {}};
}
ArgType ArgType::unsigned_int() {
    return ArgType{Kind::Unsigned, nullptr, {}, "unsigned", {}};
}
ArgType ArgType::integer() {
    return ArgType{Kind::Integer, nullptr, {}, "integer", {}};
}
ArgType ArgType::number() {
    return ArgType{Kind::Number, nullptr, {}, "number", {}};
}

// Only that the value is an object is checked; the display text may describe its fields, but
// nothing here enforces them.
ArgType ArgType::object(std::string display) {
    return ArgType{Kind::Object, nullptr, {}, std::move(display), {}};
}

// The element type is copied to the heap, so the caller may pass a temporary, and copies of the
// list type share it. Without a display text, a list of lists of u32 reads "list of list of u32".
ArgType ArgType::list(const ArgType& element, std::string display) {
    if (display.empty()) display = "list of " + element.display;
    return ArgType{Kind::List, std::make_shared<const ArgType>(element), {}, std::move(display), {}};
}

// The display text is built first because the name is moved from on the next line. An empty check
// function is allowed: the value then only has to be an object.
ArgType ArgType::record(std::string name, std::function<std::optional<std::string>(const Json&)> check) {
    std::string display = "`" + name + "`";
    return ArgType{Kind::Record, nullptr, std::move(name), std::move(display), std::move(check)};
}

// Nothing means the value is accepted, otherwise the text says why not. A list reports its first
// bad item and stops; an empty list passes.
std::optional<std::string> ArgType::check(const Json& value) const {
    switch (kind) {
        case Kind::Text:
            // Must come before the path check, because get_ref throws on a value that is not a
            // string.
            if (auto failure = jr::check_string(value)) return failure;
            if (file_path) return path_text_fault(value.get_ref<const std::string&>());
            return std::nullopt;
        case Kind::Bool:
            return jr::check_bool(value);
        case Kind::U32:
            return jr::check_u32(value);
        case Kind::Unsigned:
            return jr::check_u64(value);
        case Kind::Integer:
            return jr::check_i64(value);
        case Kind::Number:
            return jr::check_f64(value);
        case Kind::Object:
            return jr::check_object(value);
        case Kind::List: {
            if (!value.is_array()) return jr::invalid_type(value, "a sequence");
            for (const auto& item : value) {
                if (auto failure = element->check(item)) return failure;
            }
            return std::nullopt;
        }
        case Kind::Record:
            if (check_record) return check_record(value);
            return jr::check_object(value, "struct " + record_name);
    }
    // Reached only by a kind without a case above, which then accepts any value.
    return std::nullopt;
}

ParamSpec arg(std::string key, ArgType type, std::string note) {
    ParamSpec p;
    p.key = std::move(key);
    p.type = std::move(type);
    p.note = std::move(note);
    return p;
}

ParamSpec optional_arg(std::string key, ArgType type, std::string note) {
    ParamSpec p = arg(std::move(key), std::move(type), std::move(note));
    p.optional = true;
    return p;
}

ParamSpec raw_arg(std::string key, ArgType type, std::string note) {
    ParamSpec p = arg(std::move(key), std::move(type), std::move(note));
    p.raw = true;
    return p;
}

// Built on raw_arg, so a streamed argument always has the raw flag as well.
ParamSpec streamed_arg(std::string key, ArgType type, std::string note) {
    ParamSpec p = raw_arg(std::move(key), std::move(type), std::move(note));
    p.streamed = true;
    return p;
}

const ArgumentsDocument* CommandContext::document(const std::string& key) const {
    auto it = documents_.find(key);
    return it == documents_.end() ? nullptr : it->second.get();
}

// A missing key and an explicit null look the same to the caller. The shared static null keeps the
// returned reference valid when there is no entry.
const Json& CommandContext::json(const std::string& key) const {
    static const Json null_value;
    auto it = args_.find(key);
    return it == args_.end() ? null_value : it->second;
}

// The value has to be a string or null by now: get throws on any other type.
std::optional<std::string> CommandContext::optional_text(const std::string& key) const {
    const Json& value = json(key);
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

// A missing or null argument gives an empty list, because iterating over a JSON null visits
// nothing.
std::vector<std::string> CommandContext::text_list(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& item : json(key))
        out.push_back(item.get<std::string>());
    return out;
}

// A second spec with the same name replaces the first. No lock is taken, so with other threads
// about, commands are added between hold and release, while find and all wait.
void CommandRegistry::add(CommandSpec spec) {
    std::string name = spec.name;
    commands_[name] = std::move(spec);
}

struct CommandRegistry::Gate {
    std::atomic<bool> released{false};
    std::mutex mutex;
    std::condition_variable changed;
};

// Sets gate_ without a lock, so it has to run before another thread can look up a command. A
// registry that was never held answers at once.
void CommandRegistry::hold() {
    gate_ = std::make_shared<Gate>();
}

void CommandRegistry::release() {
    if (!gate_) return;
    {
        // The flag is set under the mutex so that it cannot change between a waiter's test and its
        // sleep; otherwise the waiter could miss the notification and sleep on.
        std::lock_guard lock(gate_->mutex);
        gate_->released.store(true, std::memory_order_release);
    }
    gate_->changed.notify_all();
}

void CommandRegistry::wait_until_released() const {
    // The acquire pairs with the store in release, so a thread that passes here without the mutex
    // still sees every command added before the release.
    if (!gate_ || gate_->released.load(std::memory_order_acquire)) return;
    std::unique_lock lock(gate_->mutex);
    // Relaxed is enough here because the mutex already orders this read after the store. The
    // predicate also sends a thread back to sleep after a spurious wakeup.
    gate_->changed.wait(lock, [&] { return gate_->released.load(std::memory_order_relaxed); });
}

const CommandSpec* CommandRegistry::find(const std::string& name) const {
    wait_until_released();
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<const CommandSpec*> CommandRegistry::all() const {
    wait_until_released();
    std::vector<const CommandSpec*> out;
    for (const auto& [name, spec] : commands_)
        out.push_back(&spec);
    return out;
}

// Four columns: name, mode, states, arguments. A sync command "open" with no states and one
// optional path "file" gives open, sync, none, and then file in backticks followed by ": text?".
std::string command_row_text(const CommandSpec& spec) {
    std::string states, args;
    for (const auto& p : spec.params) {
        if (p.kind == ParamSpec::Kind::State) {
            if (!states.empty()) states += ", ";
            states += "\"" + p.key + "\"";
        } else {
            if (!args.empty()) args += "; ";
            args += "`" + p.key + "`: " + p.type.display + (p.optional ? "?" : "");
            if (!p.note.empty()) args += " " + p.note;
        }
    }
    return spec.name + " | " + (spec.mode == CommandMode::Async ? "async" : "sync") + " | " +
           (states.empty() ? "none" : states) + " | " + (args.empty() ? "none" : args);
}

}  // namespace quorvel
