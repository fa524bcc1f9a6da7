// The REST API's reading of written records, by the describe of their object.
#include "support/rest_write_types.h"

#include <cctype>
#include <regex>

namespace quorvel::testing {
namespace {

using nlohmann::json;

const json* describe_of(const json& record, const std::map<std::string, json>& describes) {
    if (!record.is_object() || !record.contains("attributes")) return nullptr;
    const json& attributes = record["attributes"];
    if (!attributes.is_object() || !attributes.value("type", json()).is_string()) return nullptr;
    auto it = describes.find(attributes["type"].get<std::string>());
    return it == describes.end() ? nullptr : &it->second;
}

const json* field_of(const json& describe, const std::string& name) {
    auto fields = describe.find("fields");
    if (fields == describe.end() || !fields->is_array()) return nullptr;
    for (const json& field : *fields)
        if (field.value("name", std::string()) == name) return &field;
    return nullptr;
}

bool matches(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

bool real_date(const std::string& text) {
    const int month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    const int year = std::stoi(text.substr(0, 4));
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

// The name Salesforce's parser gives a JSON value's token.
const char* token_of(const json& value) {
    switch (value.type()) {
        case json::value_t::string:
            return "VALUE_STRING";
        case json::value_t::boolean:
            return value.get<bool>() ? "VALUE_TRUE" : "VALUE_FALSE";
        case json::value_t::number_float:
            return "VALUE_NUMBER_FLOAT";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "VALUE_NUMBER_INT";
        case json::value_t::array:
            return "START_ARRAY";
        default:
            return "START_OBJECT";
    }
}

// Whether the parser takes `value` for a field of `type`; the name of the type it reads into in `as`.
bool parses_as(const json& value, const std::string& type, std::string& as) {
    if (value.is_null()) return true;
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (type == "date") {
        as = "date";
        return value.is_string() && matches(text, R"(\d{4}-\d{2}-\d{2}(Z|[+-]\d{2}:?\d{2})?)") &&
               real_date(text);
    }
    if (type == "datetime") {
        as = "datetime";
        return value.is_string() &&
               matches(text,
                       R"(\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:?\d{2})?)?)") &&
               real_date(text);
    }
    if (type == "time") {
        as = "time";
        return value.is_string() && matches(text, R"(([01]\d|2[0-3]):[0-5]\d(:[0-5]\d(\.\d{1,3})?)?Z?)");
    }
    if (type == "int" || type == "double" || type == "currency" || type == "percent") {
        as = type == "int" ? "int" : "double";
        if (value.is_number()) return true;
        return value.is_string() && matches(text, R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    }
    if (type == "boolean") {
        as = "boolean";
        if (value.is_boolean()) return true;
        std::string lowered = text;
        for (char& c : lowered)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return value.is_string() && (lowered == "true" || lowered == "false");
    }
    as = "String";
    return !value.is_array() && !value.is_object();
}

json error_list(const std::string& code, const std::string& message) {
    return json::array({{{"message", message}, {"errorCode", code}}});
}

}  // namespace

std::optional<FakeReply> refuse_request_types(const json& records,
                                              const std::map<std::string, json>& describes) {
    if (!records.is_array()) return std::nullopt;
    for (const json& record : records) {
        const json* describe = describe_of(record, describes);
        if (!describe) continue;
        const std::string object = describe->value("name", std::string());
        for (const auto& [name, value] : record.items()) {
            if (name == "attributes") continue;
            const json* field = field_of(*describe, name);
            if (!field)
                return json_reply(400, error_list("INVALID_FIELD", "No such column '" + name +
                                                                       "' on sobject of type " + object));
            std::string as;
            if (parses_as(value, field->value("type", std::string()), as)) continue;
            const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
            return json_reply(
                400, error_list("JSON_PARSER_ERROR", "Cannot deserialize instance of " + as + " from " +
                                                         token_of(value) + " value " + shown +
                                                         " or request may be missing a required field"));
        }
    }
    return std::nullopt;
}

std::optional<json> refuse_record_types(const json& record, bool update,
                                        const std::map<std::string, json>& describes) {
    const json* describe = describe_of(record, describes);
    if (!describe) return std::nullopt;
    json errors = json::array();
    for (const auto& [name, value] : record.items()) {
        if (name == "attributes" || (update && name == "Id")) continue;
        const json* field = field_of(*describe, name);
        if (!field) continue;
        const std::string label = field->value("label", name);
        if (!field->value(update ? "updateable" : "createable", false)) {
            errors.push_back({{"statusCode", "INVALID_FIELD_FOR_INSERT_UPDATE"},
                              {"message", "Unable to create/update fields: " + name +
                                              ". Please check the security settings of this field and "
                                              "verify that it is read/write for your profile or "
                                              "permission set."},
                              {"fields", json::array({name})}});
            continue;
        }
        if (field->value("type", std::string()) != "reference" || !value.is_string()) continue;
        const std::string id = value.get<std::string>();
        if (!matches(id, R"([A-Za-z0-9]{15}|[A-Za-z0-9]{18})"))
            errors.push_back({{"statusCode", "MALFORMED_ID"},
                              {"message", label + ": id value of incorrect type: " + id},
                              {"fields", json::array({name})}});
    }
    if (errors.empty()) return std::nullopt;
    return errors;
}

}  // namespace quorvel::testing
