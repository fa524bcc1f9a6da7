// The strict JSON record layer: how records travel as JSON text, in both directions.
//
// Writing: members of a record come out in the order the record holds them (an ordered_json built in
// declaration order); a generic JSON object (nlohmann::json, or a value passed through
// `sorted_members`) comes out in ascending byte order of its member names. Numbers are written as
// integers in decimal digits, other numbers in their shortest round-trip form with ".0" on whole values
// and exponent form for very large or very small magnitudes (12, 12.0, 0.001, 1e20, 1.5e-7).
//
// Reading: `parse_json_text` keeps every member of an object, a repeated one included, so a record
// reader can refuse "duplicate field `x`". `read_record` reads one record in object form (members by
// exact name, other names skipped) or array form (members by position) with the reader's refusal
// texts: "missing field `x`", "duplicate field `x`", "invalid length 2, expected struct X with 3
// elements", "invalid length 4, expected fewer elements in array", and the mismatch texts of
// json_read.h.
#pragma once

#include "core/app_error.h"
#include "core/json_read.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::json_record {

using Json = nlohmann::ordered_json;
using GenericJson = nlohmann::json;

// ---- Writing -------------------------------------------------------------------------------------

// The text of a JSON number (a non-number writes as its compact text; NaN and infinities as null).
std::string number_text(const Json& number);
std::string number_text(double value);

// Compact text: no blanks.
std::string to_compact_text(const Json& value);
std::string to_compact_text(const GenericJson& value);

// Indented text: two blanks per level, every member and element on a line of its own, ": " after a
// name, empty lists and objects as "[]" and "{}", no line break at the end.
std::string to_pretty_text(const Json& value);

// A copy whose objects, at every depth, hold their members in ascending byte order of their names; of
// a repeated name the last value stays.
Json sorted_members(const Json& value);

// The generic (byte-ordered) form of a value, and back; a repeated name keeps its last value.
GenericJson to_generic(const Json& value);
Json from_generic(const GenericJson& value);

// ---- Parsing -------------------------------------------------------------------------------------

// Parses one JSON document; anything but white space after it is refused. Repeated member names are
// all kept, in document order. A failure is a VALIDATION_ERROR whose message is the parser's
// description (with its line and column).
Result<Json> parse_json_text(std::string_view text);

// ---- Reading records -----------------------------------------------------------------------------

// Reads one JSON value into the caller's target; returns the refusal text, or nullopt when it read.
using ValueReader = std::function<std::optional<std::string>(const Json&)>;

// What a record does when a member is not given.
enum class Absence {
    Refused,    // object form: "missing field `x`"; array form: invalid length
    Optional,   // object form: the target keeps its value (none); array form: invalid length
    Defaulted,  // either form: the target keeps its default (a trailing array element may be left off)
};

struct Field {
    std::string_view name;
    ValueReader read;
    Absence absence = Absence::Refused;
};

// Reads `value` as the record named `record_name` (as in "struct SavedQueryBundle"). The first refusal
// ends the reading and is returned.
std::optional<std::string> read_record(const Json& value, std::string_view record_name,
                                       const std::vector<Field>& fields);

// Readers of member types. Each writes its target only when the value reads.
ValueReader text(std::string& target);
ValueReader optional_text(std::optional<std::string>& target);  // null is none
ValueReader boolean(bool& target);
ValueReader unsigned64(std::uint64_t& target);
ValueReader signed64(std::int64_t& target);
ValueReader optional_signed64(std::optional<std::int64_t>& target);
ValueReader text_list(std::vector<std::string>& target);
ValueReader text_map(std::map<std::string, std::string>& target);  // an object of texts only
ValueReader any_object(GenericJson& target);                       // an object, any member values
ValueReader any_value(GenericJson& target);                        // anything

// A list whose elements are read by `read_one` into a fresh T each.
template <typename T>
ValueReader list(std::vector<T>& target,
                 std::function<std::optional<std::string>(const Json&, T&)> read_one) {
    return [&target, read_one = std::move(read_one)](const Json& value) -> std::optional<std::string> {
        if (!value.is_array()) return json_read::invalid_type(value, "a sequence");
        std::vector<T> out;
        out.reserve(value.size());
        for (const Json& element : value) {
            T item{};
            if (auto failure = read_one(element, item)) return failure;
            out.push_back(std::move(item));
        }
        target = std::move(out);
        return std::nullopt;
    };
}

}  // namespace quorvel::json_record
