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
//
// Records described once: a record type is one table of its members (`Shape`), in the order they are
// written, and `read_record` and `write_record` both walk that table. A member's C++ type chooses how it
// reads and writes (`Codec<T>`); a member read in another way names its codec.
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
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel::json_record {

using Json = nlohmann::ordered_json;
using GenericJson = nlohmann::json;

// ---- Writing -------------------------------------------------------------------------------------

// The text of a JSON number (a non-number writes as its compact text; NaN and infinities as null).
std::string number_text(const Json& number);
std::string number_text(double value);

// Appends `text`, which must be valid UTF-8, as a JSON string (quotes and escapes as nlohmann writes
// them) to `out`.
void append_json_string(std::string& out, std::string_view text);

// The same for the replies the page reads: every character above U+00FF is written as a \uXXXX escape
// (a surrogate pair past U+FFFF). The JSON value is the same, and a reply held to one-byte characters
// is read much faster by the browser's JSON reader. Files written for people or other programs
// (exports, sidecars, workbooks) keep the plain UTF-8 of append_json_string.
void append_page_json_string(std::string& out, std::string_view text);

// Appends compact JSON text (valid UTF-8) with the characters above U+00FF in its strings escaped as
// append_page_json_string writes them.
void append_page_json_text(std::string& out, std::string_view json_text);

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

// Reads a list whose elements are read by `read_one` (const Json&, T&) into a fresh T each.
template <typename T, typename ReadOne>
std::optional<std::string> read_list(const Json& value, std::vector<T>& target, const ReadOne& read_one) {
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
}

// A list whose elements are read by `read_one` into a fresh T each.
template <typename T>
ValueReader list(std::vector<T>& target,
                 std::function<std::optional<std::string>(const Json&, T&)> read_one) {
    return [&target, read_one = std::move(read_one)](const Json& value) {
        return read_list(value, target, read_one);
    };
}

// ---- Records described once ----------------------------------------------------------------------

// How a member type reads (the refusal text, or nullopt; the target is written only when it reads) and
// writes. Defined for texts, booleans, 64-bit integers, their optional forms (null is none), lists,
// maps of texts and generic values (anything).
template <typename T>
struct Codec;

// An optional value: null is none, anything else reads by `Inner`.
template <typename Inner>
struct OptionalCodec {
    template <typename T>
    static std::optional<std::string> read(const Json& value, std::optional<T>& target) {
        if (value.is_null()) {
            target.reset();
            return std::nullopt;
        }
        T item{};
        if (auto failure = Inner::read(value, item)) return failure;
        target = std::move(item);
        return std::nullopt;
    }
    template <typename T>
    static Json write(const std::optional<T>& value) {
        return value ? Json(Inner::write(*value)) : Json(nullptr);
    }
};

template <typename T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};

template <>
struct Codec<std::string> {
    static std::optional<std::string> read(const Json& value, std::string& target);
    static Json write(const std::string& value) { return Json(value); }
};
template <>
struct Codec<bool> {
    static std::optional<std::string> read(const Json& value, bool& target);
    static Json write(bool value) { return Json(value); }
};
template <>
struct Codec<std::uint64_t> {
    static std::optional<std::string> read(const Json& value, std::uint64_t& target);
    static Json write(std::uint64_t value) { return Json(value); }
};
template <>
struct Codec<std::int64_t> {
    static std::optional<std::string> read(const Json& value, std::int64_t& target);
    static Json write(std::int64_t value) { return Json(value); }
};
template <>
struct Codec<std::map<std::string, std::string>> {  // an object of texts only
    static std::optional<std::string> read(const Json& value, std::map<std::string, std::string>& target);
    static Json write(const std::map<std::string, std::string>& value);
};
template <>
struct Codec<GenericJson> {  // anything
    static std::optional<std::string> read(const Json& value, GenericJson& target);
    static Json write(const GenericJson& value) { return from_generic(value); }
};

// A text where null means the empty text.
struct NullAsEmptyTextCodec {
    static std::optional<std::string> read(const Json& value, std::string& target);
    static Json write(const std::string& value) { return Json(value); }
};

// An object, any member values; written as an empty object when the value is not one.
struct ObjectCodec {
    static std::optional<std::string> read(const Json& value, GenericJson& target);
    static Json write(const GenericJson& value);
};

// A list whose elements read and write by the codec `Element`.
template <typename Element>
struct ListCodec {
    template <typename T>
    static std::optional<std::string> read(const Json& value, std::vector<T>& target) {
        return read_list(value, target,
                         [](const Json& element, T& item) { return Element::read(element, item); });
    }
    template <typename T>
    static Json write(const std::vector<T>& value) {
        Json out = Json::array();
        for (const T& element : value)
            out.push_back(Element::write(element));
        return out;
    }
};

template <typename T>
struct Codec<std::vector<T>> : ListCodec<Codec<T>> {};

// One member of the record R: its name, how it reads and writes the field it stands for, and what reading
// does when it is not given.
template <typename R>
struct Member {
    std::string_view name;
    std::function<std::optional<std::string>(const Json&, R&)> read;
    std::function<Json(const R&)> write;
    Absence absence = Absence::Refused;
    std::string_view written_name = {};  // empty: written under `name`

    // The same member written under another name (a reply read under the sender's names and written
    // under ours).
    Member written_as(std::string_view other) && {
        written_name = other;
        return std::move(*this);
    }
};

// Which forms a record is read in: object or array, or (for replies of other systems) objects only.
enum class Forms { ObjectOrArray, ObjectOnly };

// A record's table: its name (as in "struct DiffRow") and its members in the order they are written.
template <typename R>
struct Shape {
    std::string_view name;
    std::vector<Member<R>> members;
    Forms forms = Forms::ObjectOrArray;
};

// The member `name` for `field`, read and written by `C` (by default the codec of the field's type).
template <typename C = void, typename R, typename T>
Member<R> member(std::string_view name, T R::*field, Absence absence = Absence::Refused) {
    using Use = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
    return {name, [field](const Json& value, R& record) { return Use::read(value, record.*field); },
            [field](const R& record) { return Json(Use::write(record.*field)); }, absence};
}

// Reads `value` as the record `shape` describes; `out` is written only when the whole record reads. A
// member left out keeps the value a new R has.
template <typename R>
std::optional<std::string> read_record(const Json& value, const Shape<R>& shape, R& out) {
    if (shape.forms == Forms::ObjectOnly && !value.is_object())
        return json_read::invalid_type(value, "struct " + std::string(shape.name));
    R read{};
    std::vector<Field> fields;
    fields.reserve(shape.members.size());
    for (const Member<R>& m : shape.members)
        fields.push_back({m.name, [&m, &read](const Json& v) { return m.read(v, read); }, m.absence});
    if (auto failure = read_record(value, shape.name, fields)) return failure;
    out = std::move(read);
    return std::nullopt;
}

// The record as an object, every member of the table in its order.
template <typename R>
Json write_record(const R& record, const Shape<R>& shape) {
    Json out = Json::object();
    for (const Member<R>& m : shape.members)
        out[std::string(m.written_name.empty() ? m.name : m.written_name)] = m.write(record);
    return out;
}

// The codec of a nested record whose table `shape()` returns.
template <typename R, const Shape<R>& (*shape)()>
struct RecordCodec {
    static std::optional<std::string> read(const Json& value, R& target) {
        return read_record(value, shape(), target);
    }
    static Json write(const R& record) { return write_record(record, shape()); }
};

}  // namespace quorvel::json_record
