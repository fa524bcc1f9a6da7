// Duplicate-key detection rides on the parser's event callback: one key set per object being read.
#include "inference/stt/whisper/json_unique.h"

#include <unordered_set>
#include <vector>

namespace quorvel::whisper {

JsonRead parse_json_unique_keys(std::string_view text) {
    // A stack, so that keys are compared only within their own object: {"a":{"x":1},"b":{"x":2}}
    // passes, while {"x":1,"x":2} is a duplicate.
    std::vector<std::unordered_set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::key:
                // `insert` reports false for a key already in the set. Only the first duplicate is
                // kept for the message.
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    !duplicate)
                    duplicate = "duplicate field `" + parsed.get<std::string>() + "`";
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            default:
                break;
        }
        // Returning false would make the parser discard the value.
        return true;
    };
    JsonRead read;
    try {
        read.value = Json::parse(text.begin(), text.end(), watch);
    } catch (const Json::exception& error) {
        read.error = error.what();
        return read;
    }
    // Reached only when the text parsed, so a syntax error takes precedence over a duplicate found
    // before it.
    if (duplicate) read.error = std::move(duplicate);
    return read;
}

}  // namespace quorvel::whisper
