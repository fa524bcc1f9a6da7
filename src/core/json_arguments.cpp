// simdjson's DOM into ordered_json, members appended straight to the object's storage.
#include "core/json_arguments.h"

#include "core/json_record.h"

#include <simdjson.h>

#include <unordered_set>

namespace quorvel {

namespace {

namespace dom = simdjson::dom;
using Json = nlohmann::ordered_json;

// Objects up to this many members are checked for repeats by a scan; larger ones through a set.
constexpr std::size_t kScanLimit = 24;

struct Converter {
    std::string repeated;

    bool convert(dom::element element, Json& out) {
        switch (element.type()) {
            case dom::element_type::OBJECT: {
                out = Json::object();
                auto& members = out.get_ref<Json::object_t&>();
                using Storage = std::vector<Json::object_t::value_type>;
                Storage& storage = members;
                dom::object object = element.get_object().value_unsafe();
                // Reserved up front, so the names the set views never move.
                storage.reserve(object.size());
                std::unordered_set<std::string_view> names;
                for (dom::key_value_pair member : object) {
                    if (storage.size() < kScanLimit) {
                        for (const auto& [name, value] : storage)
                            if (name == member.key) return repeat(member.key);
                    } else {
                        if (names.empty())
                            for (const auto& [name, value] : storage)
                                names.insert(name);
                        if (!names.insert(member.key).second) return repeat(member.key);
                    }
                    storage.emplace_back(std::string(member.key), Json());
                    if (!convert(member.value, storage.back().second)) return false;
                }
                return true;
            }
            case dom::element_type::ARRAY: {
                out = Json::array();
                auto& items = out.get_ref<Json::array_t&>();
                dom::array array = element.get_array().value_unsafe();
                items.reserve(array.size());
                for (dom::element item : array) {
                    items.emplace_back();
                    if (!convert(item, items.back())) return false;
                }
                return true;
            }
            case dom::element_type::STRING:
                out = std::string(element.get_string().value_unsafe());
                return true;
            case dom::element_type::INT64: {
                std::int64_t value = element.get_int64().value_unsafe();
                if (value >= 0)
                    out = static_cast<std::uint64_t>(value);
                else
                    out = value;
                return true;
            }
            case dom::element_type::UINT64:
                out = element.get_uint64().value_unsafe();
                return true;
            case dom::element_type::DOUBLE:
                out = element.get_double().value_unsafe();
                return true;
            case dom::element_type::BOOL:
                out = element.get_bool().value_unsafe();
                return true;
            case dom::element_type::NULL_VALUE:
                out = nullptr;
                return true;
        }
        return true;
    }

    bool repeat(std::string_view name) {
        repeated = std::string(name);
        return false;
    }
};

// The first repeated member name at any depth of a tree that keeps repeats, or none.
std::optional<std::string> first_repeat(const Json& value) {
    if (value.is_object()) {
        std::unordered_set<std::string_view> names;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!names.insert(it.key()).second) return it.key();
            if (auto inner = first_repeat(it.value())) return inner;
        }
    } else if (value.is_array()) {
        for (const Json& item : value)
            if (auto inner = first_repeat(item)) return inner;
    }
    return std::nullopt;
}

// simdjson refuses integers beyond 64 bits, which nlohmann (and a page's JSON.stringify) reads as
// doubles; such a document takes the strict layer's parser, which keeps repeats to be found here.
ParsedArguments parse_with_big_numbers(std::string_view text) {
    ParsedArguments parsed;
    auto tree = json_record::parse_json_text(text);
    if (!tree.ok()) {
        parsed.not_json = true;
        return parsed;
    }
    Json value = std::move(tree).value();
    if (value.is_object()) {
        std::unordered_set<std::string_view> names;
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::optional<std::string> repeat;
            if (!names.insert(it.key()).second)
                repeat = it.key();
            else
                repeat = first_repeat(it.value());
            if (repeat) {
                parsed.repeated = std::move(*repeat);
                parsed.argument = it.key();
                return parsed;
            }
        }
    } else if (auto repeat = first_repeat(value)) {
        parsed.repeated = std::move(*repeat);
        return parsed;
    }
    parsed.value = std::move(value);
    return parsed;
}

}  // namespace

ParsedArguments parse_command_arguments(std::string_view text) {
    ParsedArguments parsed;
    dom::parser parser;
    dom::element root;
    if (auto error = parser.parse(text.data(), text.size(), true).get(root); error != simdjson::SUCCESS) {
        if (error == simdjson::NUMBER_ERROR) return parse_with_big_numbers(text);
        parsed.not_json = true;
        return parsed;
    }
    Json value;
    if (root.type() == dom::element_type::OBJECT) {
        // Converted member by member, so a repeat names the argument it sits in.
        value = Json::object();
        std::vector<Json::object_t::value_type>& storage = value.get_ref<Json::object_t&>();
        dom::object members = root.get_object().value_unsafe();
        storage.reserve(members.size());
        for (dom::key_value_pair member : members) {
            for (const auto& [name, ignored] : storage) {
                if (name == member.key) {
                    parsed.repeated = parsed.argument = std::string(member.key);
                    return parsed;
                }
            }
            storage.emplace_back(std::string(member.key), Json());
            Converter converter;
            if (!converter.convert(member.value, storage.back().second)) {
                parsed.repeated = std::move(converter.repeated);
                parsed.argument = std::string(member.key);
                return parsed;
            }
        }
    } else {
        Converter converter;
        if (!converter.convert(root, value)) {
            parsed.repeated = std::move(converter.repeated);
            return parsed;
        }
    }
    parsed.value = std::move(value);
    return parsed;
}

std::string repeated_member_text(const ParsedArguments& parsed, const std::string& command) {
    return "invalid args `" + parsed.argument + "` for command `" + command + "`: duplicate field `" +
           parsed.repeated + "`";
}

}  // namespace quorvel
