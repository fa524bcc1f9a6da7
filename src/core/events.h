// Events to the page: one-way messages of a name and a JSON payload. The shell supplies the sink that
// delivers them in emit order; emitters ignore failures.
#pragma once

#include "core/app_error.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Delivers an already-checked name with its payload as JSON text.
    virtual Status deliver(const std::string& name, const std::string& payload_json) = 0;
};

class StateRegistry;

// What a command and a background task hold to reach the window: the event sink and the managed states.
struct AppHandle {
    std::shared_ptr<EventSink> events;
    std::shared_ptr<StateRegistry> states;
};

// Every character outside 0-9, A-Z, a-z and "-" becomes "_" (one per character, not per byte).
std::string sanitize_event_suffix(std::string_view text);

// The shell's rule: letters and digits (Unicode), "-", "/", ":" and "_" only, not empty.
bool is_valid_event_name(std::string_view name);

Status emit_json_event(const AppHandle& app, const std::string& name, const nlohmann::ordered_json& payload);
Status emit_str_event(const AppHandle& app, const std::string& name, std::string_view text);
inline Status emit_string_event(const AppHandle& app, const std::string& name, std::string text) {
    return emit_str_event(app, name, text);
}
inline Status emit_text_event(const AppHandle& app, const std::string& name, std::string text) {
    return emit_str_event(app, name, text);
}

std::string model_download_event_name(std::string_view model_id);

// A connection (with its pools, saved queries and histories) or one pool was deleted; the payload is its
// id. Every page open on the app hears it, so one tab's removal reaches the others.
inline constexpr const char* kConnectionDeletedEvent = "connection:deleted";
inline constexpr const char* kPoolDeletedEvent = "data_pool:deleted";

}  // namespace quorvel
