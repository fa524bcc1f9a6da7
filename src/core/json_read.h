// Reading JSON values into native types with the reader's own mismatch descriptions
// ("invalid type: null, expected a string"), shared by the command protocol and record readers.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::json_read {

using Json = nlohmann::ordered_json;

// How a value is named in a mismatch: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", a sequence, a map.
std::string describe_unexpected(const Json& value);

std::string invalid_type(const Json& value, const std::string& expected);
std::string invalid_value(const Json& value, const std::string& expected);

// Each returns the mismatch description, or nullopt when the value fits.
std::optional<std::string> check_string(const Json& value);
std::optional<std::string> check_bool(const Json& value);
std::optional<std::string> check_u32(const Json& value);
std::optional<std::string> check_u64(const Json& value);
std::optional<std::string> check_i64(const Json& value);
std::optional<std::string> check_f64(const Json& value);
std::optional<std::string> check_object(const Json& value, const std::string& expected = "a map");

}  // namespace quorvel::json_read
