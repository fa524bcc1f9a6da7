// JSON text read with every key of an object allowed only once: the configuration and the weights header
// treat a repeated key as a fault rather than letting the last one win.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::whisper {

using Json = nlohmann::ordered_json;

struct JsonRead {
    Json value;
    std::optional<std::string> error;  // the reader's message, or "duplicate field `{}`"
};

JsonRead parse_json_unique_keys(std::string_view text);

}  // namespace quorvel::whisper
