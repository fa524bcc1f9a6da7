// A browser-mode request's target: its path with %XX escapes decoded, and its query, whose parameters
// are decoded when they are read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::browser {

struct Target {
    std::string path;
    std::string query;  // undecoded, without the "?"
};

// %XX escapes decoded; in a query, "+" is a space.
std::string percent_decode(std::string_view text, bool in_query);

Target split_target(std::string_view target);

// The decoded value of the first `name` parameter of a query.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name);

}  // namespace quorvel::browser
