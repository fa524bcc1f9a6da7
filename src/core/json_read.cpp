// Mismatch descriptions for JSON values.
#include "core/json_read.h"

#include <limits>

namespace quorvel::json_read {

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: {
            std::string text = Json(value.get<double>()).dump();
            return "floating point `" + text + "`";
        }
        case Json::value_t::string:
            return "string " + value.dump();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& value, const std::string& expected) {
    return "invalid type: " + describe_unexpected(value) + ", expected " + expected;
}

std::string invalid_value(const Json& value, const std::string& expected) {
    return "invalid value: " + describe_unexpected(value) + ", expected " + expected;
}

std::optional<std::string> check_string(const Json& value) {
    if (value.is_string()) return std::nullopt;
    return invalid_type(value, "a string");
}

std::optional<std::string> check_bool(const Json& value) {
    if (value.is_boolean()) return std::nullopt;
    return invalid_type(value, "a boolean");
}

namespace {
std::optional<std::string> check_unsigned_range(const Json& value, std::uint64_t max, const char* name) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= max) return std::nullopt;
        return invalid_value(value, name);
    }
    if (value.is_number_integer()) {
        std::int64_t v = value.get<std::int64_t>();
        if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return std::nullopt;
        return invalid_value(value, name);
    }
    return invalid_type(value, name);
}
}  // namespace

std::optional<std::string> check_u32(const Json& value) {
    return check_unsigned_range(value, std::numeric_limits<std::uint32_t>::max(), "u32");
}

std::optional<std::string> check_u64(const Json& value) {
    return check_unsigned_range(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::optional<std::string> check_i64(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return std::nullopt;
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return invalid_value(value, "i64");
    }
    return invalid_type(value, "i64");
}

std::optional<std::string> check_f64(const Json& value) {
    if (value.is_number()) return std::nullopt;
    return invalid_type(value, "f64");
}

std::optional<std::string> check_object(const Json& value, const std::string& expected) {
    if (value.is_object()) return std::nullopt;
    return invalid_type(value, expected);
}

}  // namespace quorvel::json_read
