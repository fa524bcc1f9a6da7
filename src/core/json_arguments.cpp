// simdjson's DOM into ordered_json, members appended straight to the object's storage.
#include "core/json_arguments.h"

#include "core/json_record.h"
#include "core/memory_release.h"
#include "core/short_text_equal.h"

#include <simdjson.h>

#include <algorithm>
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

// The first repeated member name at any depth of a parsed document, found in the order the converter
// above would meet it, or none.
bool find_repeat(dom::element element, std::string& repeated) {
    if (element.type() == dom::element_type::ARRAY) {
        dom::array array = element.get_array().value_unsafe();
        RepeatCheck check;
        for (dom::element item : array)
            if (check.find(item, repeated)) return true;
        return false;
    }
    if (element.type() != dom::element_type::OBJECT) return false;
    dom::object object = element.get_object().value_unsafe();
    std::string_view seen[kScanLimit];
    std::size_t count = 0;
    std::unordered_set<std::string_view> names;
    for (dom::key_value_pair member : object) {
        if (count < kScanLimit) {
            for (std::size_t i = 0; i < count; ++i) {
                if (seen[i] == member.key) {
                    repeated = std::string(member.key);
                    return true;
                }
            }
            seen[count++] = member.key;
        } else {
            if (names.empty()) names.insert(seen, seen + count);
            if (!names.insert(member.key).second) {
                repeated = std::string(member.key);
                return true;
            }
        }
        if (find_repeat(member.value, repeated)) return true;
    }
    return false;
}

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

std::optional<dom::element> ArgumentsDocument::member(std::string_view key) const {
    if (root_.type() != dom::element_type::OBJECT) return std::nullopt;
    dom::object object = root_.get_object().value_unsafe();
    for (dom::key_value_pair item : object)
        if (item.key == key) return item.value;
    return std::nullopt;
}

namespace {

// Documents from this size up have their parse buffers backed by huge pages.
constexpr std::size_t kLargeText = std::size_t{4} << 20;

// Allocates the parse buffers for `bytes` of text up front so that the structural index, the tape and
// the string buffer, which simdjson sizes from the text (4, 8 and 5/3 bytes a byte), can be advised
// before they are filled: in 4 KiB pages their faults cost more than the parse. The parser's own
// allocate() leaves the document's buffers to the parse, so the document is allocated here too.
void prepare_large(dom::parser& parser, std::size_t bytes) {
    if (parser.allocate(bytes) != simdjson::SUCCESS || parser.doc.allocate(bytes) != simdjson::SUCCESS)
        return;
    advise_huge_pages(parser.implementation->structural_indexes.get(), bytes * sizeof(std::uint32_t));
    advise_huge_pages(parser.doc.tape.get(), bytes * sizeof(std::uint64_t));
    advise_huge_pages(parser.doc.string_buf.get(), bytes / 3 * 5);
}

}  // namespace

struct DocumentParse {
    static ParsedArguments run(std::string&& text, std::shared_ptr<StreamedRecords> streamed) {
        ParsedArguments parsed;
        auto document = std::make_shared<ArgumentsDocument>();
        document->streamed_ = std::move(streamed);
        document->text_ = std::move(text);
        const std::string& held = document->text_;
        const bool padded = held.capacity() - held.size() >= simdjson::SIMDJSON_PADDING;
        if (held.size() >= kLargeText) prepare_large(document->parser_, held.size());
        auto error = document->parser_.parse(held.data(), held.size(), !padded).get(document->root_);
        if (error == simdjson::NUMBER_ERROR) return parse_with_big_numbers(held);
        if (error != simdjson::SUCCESS) {
            parsed.not_json = true;
            return parsed;
        }
        dom::element root = document->root_;
        if (root.type() == dom::element_type::OBJECT) {
            std::vector<std::string_view> names;
            dom::object members = root.get_object().value_unsafe();
            for (dom::key_value_pair member : members) {
                if (std::find(names.begin(), names.end(), member.key) != names.end()) {
                    parsed.repeated = parsed.argument = std::string(member.key);
                    return parsed;
                }
                names.push_back(member.key);
                if (find_repeat(member.value, parsed.repeated)) {
                    parsed.argument = std::string(member.key);
                    return parsed;
                }
            }
        } else if (find_repeat(root, parsed.repeated)) {
            return parsed;
        }
        parsed.document = std::move(document);
        return parsed;
    }
};

ParsedArguments parse_command_document(std::string&& text) {
    return DocumentParse::run(std::move(text), nullptr);
}

ParsedArguments parse_command_document(std::string&& text, std::shared_ptr<StreamedRecords> streamed) {
    return DocumentParse::run(std::move(text), std::move(streamed));
}

bool find_repeated_member(dom::element element, std::string& repeated) {
    return find_repeat(element, repeated);
}

bool RepeatCheck::find(dom::element element, std::string& repeated) {
    if (element.type() != dom::element_type::OBJECT) return find_repeat(element, repeated);
    const dom::object object = element.get_object().value_unsafe();
    std::size_t at = 0;
    bool same = true;
    for (dom::key_value_pair member : object) {
        if (at >= names_.size() || !short_text_equal(names_[at], member.key)) {
            same = false;
            break;
        }
        ++at;
    }
    if (!same || at != names_.size()) {
        if (find_repeat(element, repeated)) return true;
        names_.clear();
        for (dom::key_value_pair member : object)
            names_.emplace_back(member.key);
        return false;
    }
    for (dom::key_value_pair member : object) {
        const auto type = member.value.type();
        if ((type == dom::element_type::OBJECT || type == dom::element_type::ARRAY) &&
            find_repeat(member.value, repeated))
            return true;
    }
    return false;
}

nlohmann::ordered_json document_element_to_json(dom::element element) {
    Json out;
    Converter converter;
    converter.convert(element, out);
    return out;
}

std::string repeated_member_text(const ParsedArguments& parsed, const std::string& command) {
    return "invalid args `" + parsed.argument + "` for command `" + command + "`: duplicate field `" +
           parsed.repeated + "`";
}

}  // namespace quorvel
