// Reading the JSON text of a command's arguments (an /ipc request body) with simdjson into the tree the
// command table decodes. Unlike nlohmann's parser, which keeps the last of a repeated member silently, a
// repeated member name at any depth is refused, as the strict record layer refuses one.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct ParsedArguments {
    std::optional<nlohmann::ordered_json> value;  // none on failure
    bool not_json = false;                        // the text is not one JSON document
    std::string repeated;                         // the repeated member's name
    std::string argument;  // the top-level member it was found in (itself when repeated there)
};

// Numbers come out as nlohmann's parser makes them: integers that are not negative as unsigned, other
// integers as signed, everything else as double.
ParsedArguments parse_command_arguments(std::string_view text);

// "invalid args `{argument}` for command `{command}`: duplicate field `{repeated}`".
std::string repeated_member_text(const ParsedArguments& parsed, const std::string& command);

}  // namespace quorvel
